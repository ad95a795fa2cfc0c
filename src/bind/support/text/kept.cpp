/*
 * Gives each string its own heap allocation, so growth of the list never moves text whose pointer
 * was already handed out.
 */
#include "bind/support/text/kept.h"

#include <memory>
#include <vector>

namespace varnex::bind {

const char* keep_name(std::string s) {
    static auto* names = new std::vector<std::unique_ptr<std::string>>();
    names->push_back(std::make_unique<std::string>(std::move(s)));
    return names->back()->c_str();
}

}  // namespace varnex::bind
