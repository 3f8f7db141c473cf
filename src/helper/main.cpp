// tessary-helper: the only program TessaryControl runs as root (through
// pkexec). It knows a fixed set of verbs, checks each argument itself and never
// runs a file or a command line it was handed.

#include "helper/CallerContext.h"
#include "helper/Output.h"
#include "helper/Verbs.h"

#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

using namespace tessary::helper;

namespace {

int usage()
{
    std::cout << "Usage: tessary-helper install-package <file>\n"
                 "       tessary-helper move-to-applications <source-dir>\n"
                 "       tessary-helper uninstall\n"
                 "       tessary-helper camera-extension activate|deactivate"
              << std::endl;
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    ::umask(022);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage();
    Context ctx;
    std::string error;
    if (!makeContext(ctx, error))
        return fail(error);
    const std::string& verb = args[0];
    if (verb == "install-package" && args.size() == 2)
        return installPackage(ctx, args[1]);
    if (verb == "move-to-applications" && args.size() == 2)
        return moveToApplications(ctx, args[1]);
    if (verb == "uninstall" && args.size() == 1)
        return uninstall(ctx);
    if (verb == "camera-extension" && args.size() == 2)
        return cameraExtension(ctx, args[1]);
    return usage();
}
