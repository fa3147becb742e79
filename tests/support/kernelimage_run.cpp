/*
 * Runs the kernelimage program through the shell and collects its exit status and text, with
 * helpers for counting matches and for temporary input files. The program is located relative to
 * the running test's own executable, so the working directory does not matter.
 */
#include "support/kernelimage_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace test {

std::string kernelimage_program(const std::string& config)
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return "";
    }
    // readlink adds no terminating zero, so the length comes from its result.
    std::string self(path, static_cast<size_t>(n));
    // The test programs live in build/<preset>/tests, the runner beside that directory.
    self.erase(self.rfind('/'));
    return self.substr(0, self.rfind('/')) + "/kernelimage-" + config;
}

RunResult run_command(const std::string& command)
{
    RunResult r{-1, "", "", ""};
    FILE* p = popen(command.c_str(), "r");
    if (p != nullptr) {
        char buffer[4096];
        size_t got;
        // Reads to end of file before pclose, so a full pipe cannot block the command.
        while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) {
            r.out.append(buffer, got);
        }
        const int status = pclose(p);
        // -1 also stands for a shell that did not exit normally.
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    r.output = r.out;
    return r;
}

RunResult run_kernelimage(const std::string& arguments, const RunOptions& options)
{
    char err_path[] = "/tmp/kernelimage_errXXXXXX";
    const int fd = mkstemp(err_path);
    if (fd < 0) {
        return RunResult{-1, "", "", ""};
    }
    close(fd);
    // When merged, stderr joins the pipe in the order written and the temporary file stays empty;
    // otherwise `output` is all of stdout followed by all of stderr.
    const std::string command = kernelimage_program(options.config) + " " + arguments + " <" + options.input + " 2>" +
                                (options.merged ? std::string("&1") : std::string(err_path));
    RunResult r = run_command(command);
    std::ifstream in(err_path);
    std::stringstream err;
    err << in.rdbuf();
    r.err = err.str();
    r.output = r.out + r.err;
    std::remove(err_path);
    return r;
}

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Advancing by one counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

std::string scratch_file(const std::string& name, const std::string& text)
{
    // A fresh directory per call lets the file keep the exact name asked for.
    char dir[] = "/tmp/kernelimage_testXXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return "";
    }
    const std::string path = std::string(dir) + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void remove_scratch(const std::string& path)
{
    // The file goes first, because rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(path.substr(0, path.rfind('/')).c_str());
}

} // namespace test
