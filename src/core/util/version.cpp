// The core library must hold at least one translation unit of its own.
namespace varnex {
const char* core_version() { return "0.1.0"; }
}  // namespace varnex
