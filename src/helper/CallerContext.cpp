/*
 * Builds the Context every verb works from and checks the paths a caller hands over. makeContext
 * settles who the caller is (PKEXEC_UID when started through pkexec, otherwise the real uid),
 * looks up that account's home and groups, and reads the install and system settings, letting the
 * environment change them only in runs without privilege. checkUserPath then uses the allowed
 * places gathered there, together with isBelow and the ownership rule, to accept only canonical
 * paths owned by the caller or root.
 */
#include "helper/CallerContext.h"

#include "helper/HelperConfig.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace tessary::helper {

namespace {

std::string readFile(const fs::path& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    // ok is false when the stream failed, as it does when the file cannot be opened.
    ok = in.good() || in.eof();
    return s.str();
}

// PKEXEC_UID as pkexec writes it: decimal digits only, a uid_t that is not -1.
bool parseUid(const char* text, uid_t& uid)
{
    if (!text || !*text)
        return false;
    unsigned long long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        // For "1000" value goes 1, 10, 100, 1000; any digit that pushes it past the largest uid_t
        // ends with false.
        value = value * 10 + unsigned(*p - '0');
        if (value > std::numeric_limits<uid_t>::max())
            return false;
    }
    // -1 is the value the id calls take as "leave unchanged", so it is never accepted as a caller.
    if (uid_t(value) == uid_t(-1))
        return false;
    uid = uid_t(value);
    return true;
}

// Settings for runs without privilege escalation (tests, the simulated
// platform): they give the caller nothing it could not do already.
std::optional<std::string> override(const char* name, const Context& ctx)
{
    // Under privilege every setting keeps its built-in value; an empty variable counts as unset
    // either way.
    if (ctx.privileged)
        return std::nullopt;
    const char* v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return std::string(v);
}

} // namespace

bool makeContext(Context& ctx, std::string& error)
{
    const char* pkexecUid = std::getenv("PKEXEC_UID");
    // A set-id start without PKEXEC_UID keeps the real uid as the caller.
    ctx.privileged = pkexecUid || ::getuid() != ::geteuid();
    ctx.caller = ::getuid();
    if (ctx.privileged) {
        // pkexec names the user who asked; $HOME and $USER are not trusted.
        if (pkexecUid && !parseUid(pkexecUid, ctx.caller)) {
            error = "invalid PKEXEC_UID";
            return false;
        }
    }
    // An unknown uid leaves home empty and callerKnown false, which CallerRights treats as a
    // failure.
    if (const passwd* pw = ::getpwuid(ctx.caller)) {
        if (pw->pw_dir)
            ctx.home = pw->pw_dir;
        ctx.callerGid = pw->pw_gid;
        int count = 64;
        ctx.callerGroups.resize(std::size_t(count));
        // getgrouplist fails when the buffer is too small and sets count to the number needed, so
        // the second call with that size gets them all; a second failure leaves no groups and
        // callerKnown false.
        if (::getgrouplist(pw->pw_name, pw->pw_gid, ctx.callerGroups.data(), &count) < 0) {
            ctx.callerGroups.resize(std::size_t(count));
            if (::getgrouplist(pw->pw_name, pw->pw_gid, ctx.callerGroups.data(), &count) < 0)
                count = 0;
        }
        ctx.callerGroups.resize(std::size_t(std::max(count, 0)));
        ctx.callerKnown = count > 0;
    }

    ctx.installRoot = override("TESSARY_HELPER_INSTALL_ROOT", ctx).value_or(TESSARY_HELPER_INSTALL_ROOT);
    ctx.teamId = TESSARY_HELPER_TEAM_ID;
    ctx.trustAnchor = kTrustAnchorPem;
    if (auto anchor = override("TESSARY_HELPER_TRUST_ANCHOR", ctx)) {
        bool ok = false;
        ctx.trustAnchor = readFile(*anchor, ok);
        if (!ok) {
            error = "cannot read trust anchor " + *anchor;
            return false;
        }
    }
    ctx.sysconfDir = override("TESSARY_HELPER_SYSCONF_DIR", ctx).value_or("/etc");
    ctx.modprobe = override("TESSARY_HELPER_MODPROBE", ctx).value_or("/sbin/modprobe");

    // Places that do not exist make canonical fail and are dropped; the rest are stored resolved,
    // matching the canonical paths checkUserPath compares with them.
    std::vector<fs::path> places = {"/tmp", "/var/tmp", "/run/user/" + std::to_string(ctx.caller)};
    if (!ctx.home.empty())
        places.push_back(ctx.home);
    if (auto tmp = override("TMPDIR", ctx))
        places.emplace_back(*tmp);
    for (const fs::path& p : places) {
        std::error_code ec;
        const fs::path c = fs::canonical(p, ec);
        if (!ec)
            ctx.allowedPlaces.push_back(c);
    }
    std::error_code ec;
    // canonical fails on a missing path, so the install root must already exist, besides holding
    // no link, "." or "..".
    if (!ctx.installRoot.is_absolute() || fs::canonical(ctx.installRoot, ec) != ctx.installRoot) {
        error = "install root is not a canonical absolute path: " + ctx.installRoot.string();
        return false;
    }
    return true;
}

bool ownedByCaller(const struct stat& st, const Context& ctx)
{
    return st.st_uid == ctx.caller || st.st_uid == 0;
}

bool isBelow(const fs::path& path, const fs::path& folder)
{
    const std::string p = path.string();
    std::string f = folder.string();
    if (!f.empty() && f.back() != '/')
        f += '/';
    // "/tmp/a" is below "/tmp" because "/tmp/" is its prefix; "/tmpx" is not, and "/tmp" itself is
    // not because it is no longer than "/tmp/".
    return p.size() > f.size() && p.compare(0, f.size(), f) == 0;
}

bool checkUserPath(const std::string& arg, bool directory, const Context& ctx, fs::path& out, std::string& error)
{
    const fs::path p(arg);
    if (arg.empty() || !p.is_absolute()) {
        error = "not an absolute path: " + arg;
        return false;
    }
    std::error_code ec;
    const fs::path canonical = fs::canonical(p, ec);
    // Exact equality refuses any link on the way and forms such as "/tmp/x/" or "/tmp//x" that
    // canonical would rewrite.
    if (ec || canonical.string() != arg) {
        error = "not a canonical path: " + arg;
        return false;
    }
    struct stat st {};
    if (::lstat(arg.c_str(), &st) != 0) {
        error = "cannot stat " + arg;
        return false;
    }
    if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        error = std::string("not a ") + (directory ? "directory: " : "regular file: ") + arg;
        return false;
    }
    if (st.st_uid != ctx.caller && st.st_uid != 0) {
        error = "not owned by the calling user: " + arg;
        return false;
    }
    bool inside = false;
    // A path equal to a place, such as "/tmp" itself, is refused, since isBelow needs something
    // below it.
    for (const fs::path& place : ctx.allowedPlaces)
        inside = inside || isBelow(canonical, place);
    if (!inside) {
        error = "outside the allowed places: " + arg;
        return false;
    }
    out = canonical;
    return true;
}

} // namespace tessary::helper
