// Placeholder until the remote subcommand lands; replaced by its real implementation.
#include <iostream>
int RunRemoteCommand(int, char**) {
    std::cerr << "examtool: the remote commands are not built yet\n";
    return 1;
}
