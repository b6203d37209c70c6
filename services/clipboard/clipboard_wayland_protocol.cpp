/*
 * Describes the two data-control protocol families to libwayland as wl_interface tables and sends
 * their requests through wl_proxy_marshal_flags. The message arrays list requests and events in
 * opcode order, the interfaces bundle them, and kExt and kWlr each gather one family's interfaces.
 * create_data_source() and get_data_device() take the family to type the new proxy; the other
 * helpers work on an existing proxy and need none. Requests are queued in the connection's buffer,
 * so the display has to be flushed before the compositor sees them.
 */
#include "clipboard_wayland_protocol.h"

#include <wayland-client-protocol.h>

namespace corvel::clipboard::data_control {

// Signatures: "n" a new object, "o" an object ("?o" may be null), "s" a
// string, "h" a file descriptor; a leading number is the version the
// message appeared in.

extern const wl_interface kExtManager, kExtDevice, kExtSource, kExtOffer;
// Declared ahead because the type arrays point at interfaces whose definitions point back at those
// arrays.
extern const wl_interface kWlrManager, kWlrDevice, kWlrSource, kWlrOffer;

namespace {

// libwayland looks up one type entry per argument, so this must be as long as the longest message
// that uses it: two, for "sh".
const wl_interface* kNoTypes[] = {nullptr, nullptr};

// ext-data-control-v1
const wl_interface* kExtSourceArg[] = {&kExtSource};
const wl_interface* kExtNewDevice[] = {&kExtDevice, &wl_seat_interface};
const wl_interface* kExtOfferArg[] = {&kExtOffer};

const wl_message kExtManagerRequests[] = {
    {"create_data_source", "n", kExtSourceArg},
    {"get_data_device", "no", kExtNewDevice},
    {"destroy", "", kNoTypes},
};
const wl_message kExtDeviceRequests[] = {
    {"set_selection", "?o", kExtSourceArg},
    {"destroy", "", kNoTypes},
    {"set_primary_selection", "?o", kExtSourceArg},
};
// The position of an event is the slot of its handler in DeviceListener; moving one would call the
// wrong function.
const wl_message kExtDeviceEvents[] = {
    {"data_offer", "n", kExtOfferArg},
    {"selection", "?o", kExtOfferArg},
    {"finished", "", kNoTypes},
    {"primary_selection", "?o", kExtOfferArg},
};

// wlr-data-control-unstable-v1
const wl_interface* kWlrSourceArg[] = {&kWlrSource};
const wl_interface* kWlrNewDevice[] = {&kWlrDevice, &wl_seat_interface};
const wl_interface* kWlrOfferArg[] = {&kWlrOffer};

const wl_message kWlrManagerRequests[] = {
    {"create_data_source", "n", kWlrSourceArg},
    {"get_data_device", "no", kWlrNewDevice},
    {"destroy", "", kNoTypes},
};
const wl_message kWlrDeviceRequests[] = {
    {"set_selection", "?o", kWlrSourceArg},
    {"destroy", "", kNoTypes},
    {"set_primary_selection", "2?o", kWlrSourceArg},
};
const wl_message kWlrDeviceEvents[] = {
    {"data_offer", "n", kWlrOfferArg},
    {"selection", "?o", kWlrOfferArg},
    {"finished", "", kNoTypes},
    {"primary_selection", "2?o", kWlrOfferArg},
};

// Sources and offers are alike in both families.
const wl_message kSourceRequests[] = {
    {"offer", "s", kNoTypes},
    {"destroy", "", kNoTypes},
};
const wl_message kSourceEvents[] = {
    {"send", "sh", kNoTypes},
    {"cancelled", "", kNoTypes},
};
const wl_message kOfferRequests[] = {
    {"receive", "sh", kNoTypes},
    {"destroy", "", kNoTypes},
};
const wl_message kOfferEvents[] = {
    {"offer", "s", kNoTypes},
};

}  // namespace

// The numbers are version, request count and event count; the counts are written by hand and must
// follow the arrays above.
const wl_interface kExtManager = {"ext_data_control_manager_v1", 1, 3, kExtManagerRequests, 0, nullptr};
const wl_interface kExtDevice = {"ext_data_control_device_v1", 1, 3, kExtDeviceRequests, 4, kExtDeviceEvents};
const wl_interface kExtSource = {"ext_data_control_source_v1", 1, 2, kSourceRequests, 2, kSourceEvents};
const wl_interface kExtOffer = {"ext_data_control_offer_v1", 1, 2, kOfferRequests, 1, kOfferEvents};

const wl_interface kWlrManager = {"zwlr_data_control_manager_v1", 2, 3, kWlrManagerRequests, 0, nullptr};
const wl_interface kWlrDevice = {"zwlr_data_control_device_v1", 2, 3, kWlrDeviceRequests, 4, kWlrDeviceEvents};
const wl_interface kWlrSource = {"zwlr_data_control_source_v1", 1, 2, kSourceRequests, 2, kSourceEvents};
const wl_interface kWlrOffer = {"zwlr_data_control_offer_v1", 1, 2, kOfferRequests, 1, kOfferEvents};

const Family kExt = {"ext_data_control_manager_v1", "ext-data-control-v1", &kExtManager, &kExtDevice,
                     &kExtSource, &kExtOffer, 1};
const Family kWlr = {"zwlr_data_control_manager_v1", "wlr-data-control-unstable-v1", &kWlrManager, &kWlrDevice,
                     &kWlrSource, &kWlrOffer, 1};

// The new proxy takes the manager's version. The nullptr fills the place of the new object's id,
// which libwayland assigns.
wl_proxy* create_data_source(const Family& family, wl_proxy* manager) {
  return wl_proxy_marshal_flags(manager, manager::kCreateDataSource, family.source, wl_proxy_get_version(manager), 0,
                                nullptr);
}

wl_proxy* get_data_device(const Family& family, wl_proxy* manager, wl_proxy* seat) {
  return wl_proxy_marshal_flags(manager, manager::kGetDataDevice, family.device, wl_proxy_get_version(manager), 0,
                                nullptr, seat);
}

// A null source is allowed by the "?o" signature and clears the selection.
void set_selection(wl_proxy* device, wl_proxy* source) {
  wl_proxy_marshal_flags(device, device::kSetSelection, nullptr, wl_proxy_get_version(device), 0, source);
}

void offer_mime(wl_proxy* source, const char* mime_type) {
  wl_proxy_marshal_flags(source, source::kOffer, nullptr, wl_proxy_get_version(source), 0, mime_type);
}

// libwayland duplicates fd while queueing the request, so the caller keeps its own copy and must
// close it to see the end of the data.
void receive(wl_proxy* offer, const char* mime_type, int fd) {
  wl_proxy_marshal_flags(offer, offer::kReceive, nullptr, wl_proxy_get_version(offer), 0, mime_type, fd);
}

// The opcode depends on the interface: 2 for a manager, 1 for a device, source or offer.
void destroy(wl_proxy* proxy, std::uint32_t opcode) {
  wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

}  // namespace corvel::clipboard::data_control
