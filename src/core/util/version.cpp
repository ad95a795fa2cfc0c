// The library's version, as the package init states it (the build passes it in).
namespace varnex {
const char* core_version() { return VARNEX_VERSION; }
}  // namespace varnex
