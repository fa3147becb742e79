// kernelimage: starts the simulated board in the configuration chosen with
// --config performance|factory (performance by default).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Picks one of the sibling programs by configuration name and replaces this process with it,
// handing the whole command line on, so that program sees --config again.
int main(int argc, char** argv)
{
    std::string config = "performance";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
            config = argv[i + 1];
        } else if (std::strncmp(argv[i], "--config=", 9) == 0) {
            config = argv[i] + 9;
        }
    }
    if (config != "performance" && config != "factory") {
        std::fprintf(stderr, "kernelimage: unknown configuration \"%s\" (performance or factory)\n", config.c_str());
        return 2;
    }
    std::string self = argv[0];
    const size_t slash = self.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    // Started as out/kernelimage with --config=factory this gives out/kernelimage-factory; a name
    // without a slash gives ./kernelimage-factory, so PATH is not searched.
    const std::string program = dir + "/kernelimage-" + config;
    std::vector<char*> args(argv, argv + argc);
    args[0] = const_cast<char*>(program.c_str());
    args.push_back(nullptr);
    execv(program.c_str(), args.data());
    // Reached only when execv fails, since on success it does not return.
    std::perror(program.c_str());
    return 127;
}
