/*
 * Opens a memory part's image file read-write and settles from its size whether it is new, a full
 * image or foreign, before the caller reads or writes a byte of it.
 */
#include "sim/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

int open_image_file(const std::string& path, uint64_t size, const std::string& what, bool* blank, std::string* error)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        *error = path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_size != 0 && static_cast<uint64_t>(st.st_size) != size)) {
        *error = path + ": not " + what;
        close(fd);
        return -1;
    }
    *blank = st.st_size == 0;
    // The descriptor now belongs to the caller, who has to close it.
    return fd;
}

} // namespace sim
