#include "helper/CallerRights.h"

#include <grp.h>
#include <sys/fsuid.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace tessary::helper {

CallerRights::CallerRights(const Context& ctx)
{
    // Only root has rights to trade; a helper run as anyone else has no more than that user's.
    if (!ctx.privileged || ::geteuid() != 0 || ctx.caller == 0)
        return;
    _savedGroups.resize(std::size_t(std::max(::getgroups(0, nullptr), 0)));
    if (!ctx.callerKnown || ::getgroups(int(_savedGroups.size()), _savedGroups.data()) != int(_savedGroups.size())
        || ::setgroups(ctx.callerGroups.size(), ctx.callerGroups.data()) != 0) {
        _ok = false;
        return;
    }
    _switched = true;
    ::setfsgid(ctx.callerGid);
    ::setfsuid(ctx.caller);
    // Both calls return the id before: asking again tells whether they took.
    _ok = ::setfsgid(gid_t(-1)) == int(ctx.callerGid) && ::setfsuid(uid_t(-1)) == int(ctx.caller);
}

CallerRights::~CallerRights()
{
    if (!_switched)
        return;
    ::setfsuid(::geteuid());
    ::setfsgid(::getegid());
    if (::setgroups(_savedGroups.size(), _savedGroups.data()) != 0 || ::setfsuid(uid_t(-1)) != int(::geteuid()))
        std::abort(); // never go on with rights other than the ones expected
}

} // namespace tessary::helper
