#include "helper/Verbs.h"

#include "helper/Fd.h"
#include "helper/Output.h"
#include "helper/VirtualCameraModule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace tessary::helper {

namespace {

// Fixed options of the virtual camera module.
const std::vector<std::string> kLoopbackOptions = {"devices=1", "card_label=Tessary vCam", "exclusive_caps=1"};

// Written to a new file of its own name, then renamed into place: nothing
// is ever opened through a link that might lie at a fixed temporary name.
bool writeConfig(const fs::path& path, const std::string& text)
{
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::string tmp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const Fd out(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!out)
        return false;
    bool ok = ::fchmod(out.get(), 0644) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(out.get(), text.data() + done, text.size() - done);
        ok = n > 0 || (n < 0 && errno == EINTR);
        done += n > 0 ? std::size_t(n) : 0;
    }
    ok = ok && ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

} // namespace

int cameraExtension(const Context& ctx, const std::string& action)
{
    const fs::path modulesLoad = ctx.sysconfDir / kModulesLoadFile;
    const fs::path modprobeConf = ctx.sysconfDir / kModprobeFile;
    if (action == "activate") {
        // Configuration only for a module that loads: written first, a failed
        // load would still bring the module up at every boot.
        std::vector<std::string> args = {"v4l2loopback"};
        args.insert(args.end(), kLoopbackOptions.begin(), kLoopbackOptions.end());
        const int rc = runModprobe(ctx, args);
        std::error_code ec;
        if (rc != 0) {
            fs::remove(modulesLoad, ec);
            fs::remove(modprobeConf, ec);
            return fail("modprobe v4l2loopback failed (" + std::to_string(rc) + ")");
        }
        std::string options = "options v4l2loopback devices=1 card_label=\"Tessary vCam\" exclusive_caps=1\n";
        if (!writeConfig(modulesLoad, "v4l2loopback\n") || !writeConfig(modprobeConf, options)) {
            fs::remove(modulesLoad, ec);
            fs::remove(modprobeConf, ec);
            return fail("cannot write the module configuration in " + ctx.sysconfDir.string());
        }
        say("camera-extension: activated");
        say(kSuccessMarker);
        return 0;
    }
    if (action == "deactivate") {
        std::error_code ec;
        fs::remove(modulesLoad, ec);
        fs::remove(modprobeConf, ec);
        const int rc = runModprobe(ctx, {"-r", "v4l2loopback"});
        if (rc != 0)
            return fail("modprobe -r v4l2loopback failed (" + std::to_string(rc) + ")");
        say("camera-extension: deactivated");
        say(kSuccessMarker);
        return 0;
    }
    return fail("unknown camera-extension action: " + action);
}

} // namespace tessary::helper
