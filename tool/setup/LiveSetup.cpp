#include "LiveSetup.h"

namespace xolr4::tool {

const LiveControl* LiveSetup::control(const std::string& controlName) const {
    for (const LiveControl& c : controls) {
        if (c.name == controlName) {
            return &c;
        }
    }
    return nullptr;
}

std::string LiveSetup::prop(const std::string& key) const {
    auto it = props.find(key);
    return it == props.end() ? std::string() : it->second;
}

} // namespace xolr4::tool
