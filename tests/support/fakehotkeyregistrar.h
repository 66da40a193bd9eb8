#pragma once

#include "platform/hotkeyregistrar.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kelvaro::test {

// Hot keys without a desktop: combinations other programs hold can be set up, and every
// registration and release is logged in order.
class FakeHotKeyRegistrar : public HotKeyRegistrar {
public:
    using Combination = std::pair<std::uint32_t, std::uint64_t>; // key code, modifier flags

    bool installable = true;
    std::vector<Combination> heldElsewhere;
    std::vector<Combination> unavailable;
    std::map<std::uint32_t, Combination> registered; // by id
    QStringList log;                                 // "register 3", "unregister 1"

    bool install() override
    {
        installed_ = installable;
        return installed_;
    }
    void uninstall() override
    {
        installed_ = false;
        registered.clear();
    }
    bool isInstalled() const override { return installed_; }

    Status registerKey(std::uint32_t id, std::uint32_t keyCode, std::uint64_t modifierFlags) override
    {
        log << QStringLiteral("register %1").arg(id);
        const Combination c{keyCode, modifierFlags & 0x1E0000};
        if (std::find(unavailable.begin(), unavailable.end(), c) != unavailable.end())
            return Status::unavailable;
        if (std::find(heldElsewhere.begin(), heldElsewhere.end(), c) != heldElsewhere.end() || idOf(c))
            return Status::occupied;
        registered[id] = c;
        return Status::registered;
    }
    void unregisterKey(std::uint32_t id) override
    {
        log << QStringLiteral("unregister %1").arg(id);
        registered.erase(id);
    }

    std::optional<std::uint32_t> idOf(Combination c) const
    {
        c.second &= 0x1E0000;
        for (const auto& [id, combination] : registered)
            if (combination == c)
                return id;
        return std::nullopt;
    }

    // A press of a combination that is registered; false when none is.
    bool press(std::uint32_t keyCode, std::uint64_t modifierFlags)
    {
        const auto id = idOf({keyCode, modifierFlags});
        if (id)
            emit pressed(*id);
        return id.has_value();
    }

private:
    bool installed_ = false;
};

} // namespace kelvaro::test
