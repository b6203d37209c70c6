// Client side of the two Wayland data-control protocols: ext-data-control-v1
// and wlr-data-control-unstable-v1. Both have the same four interfaces with
// the same requests and events in the same order; only the names and the
// versions differ. So one table describes each family, and one set of
// request helpers and listener layouts serves both.
#pragma once

#include <wayland-client-core.h>

#include <cstdint>

namespace corvel::clipboard::data_control {

struct Family {
  const char* manager_name;  // the global's interface name in the registry
  const char* display_name;  // how the log and errors name the protocol
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* source;
  const wl_interface* offer;
  // The version we bind. wlr's version 2 adds the primary selection, which
  // we never touch; ext has it from version 1 on.
  std::uint32_t version;
};

extern const Family kExt;
extern const Family kWlr;

// Request opcodes (same in both families).
namespace manager {
inline constexpr std::uint32_t kCreateDataSource = 0;
inline constexpr std::uint32_t kGetDataDevice = 1;
inline constexpr std::uint32_t kDestroy = 2;
}  // namespace manager
namespace device {
inline constexpr std::uint32_t kSetSelection = 0;
inline constexpr std::uint32_t kDestroy = 1;
}  // namespace device
namespace source {
inline constexpr std::uint32_t kOffer = 0;
inline constexpr std::uint32_t kDestroy = 1;
}  // namespace source
namespace offer {
inline constexpr std::uint32_t kReceive = 0;
inline constexpr std::uint32_t kDestroy = 1;
}  // namespace offer

// Event handlers, in event order. Objects arrive as proxies.
struct DeviceListener {
  void (*data_offer)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);  // offer may be null
  void (*finished)(void* data, wl_proxy* device);
  void (*primary_selection)(void* data, wl_proxy* device, wl_proxy* offer);
};
struct SourceListener {
  void (*send)(void* data, wl_proxy* source, const char* mime_type, std::int32_t fd);
  void (*cancelled)(void* data, wl_proxy* source);
};
struct OfferListener {
  void (*offer)(void* data, wl_proxy* offer, const char* mime_type);
};

template <typename Listener>
int add_listener(wl_proxy* proxy, const Listener& listener, void* data) {
  return wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)), data);
}

wl_proxy* create_data_source(const Family& family, wl_proxy* manager);
wl_proxy* get_data_device(const Family& family, wl_proxy* manager, wl_proxy* seat);
void set_selection(wl_proxy* device, wl_proxy* source);
void offer_mime(wl_proxy* source, const char* mime_type);
void receive(wl_proxy* offer, const char* mime_type, int fd);
// Sends the object's destructor request and frees the proxy.
void destroy(wl_proxy* proxy, std::uint32_t opcode);

}  // namespace corvel::clipboard::data_control
