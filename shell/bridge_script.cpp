#include "bridge.h"
#include "config.h"

namespace corvel {
namespace {

// Runs before the page script in the page origin's main frame only. The key
// lives in this closure; the page reaches the shell through the frozen
// object it leaves behind.
constexpr std::string_view kScript = R"JS((() => {
  const key = "@KEY@";
  const endpoint = "@ORIGIN@/ipc/";
  const callbacks = new Map();
  let nextCallback = 1;
  // A refused call as the callers that ask for it get it: the text every
  // caller gets, and the code and particulars the shell gave the refusal
  // (code null when it gave none).
  class Refusal extends Error {
    constructor(message, code, data) {
      super(message);
      this.name = "Refusal";
      this.code = code;
      this.data = data;
    }
  }
  const ipc = {
    label: "@LABEL@",
    Refusal,
    transformCallback(callback, once = false) {
      const id = nextCallback++;
      callbacks.set(id, once ? (payload) => { callbacks.delete(id); return callback(payload); } : callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    runCallback(id, payload) {
      const callback = callbacks.get(id);
      if (callback) callback(payload);
    },
    async invoke(command, args = {}, options = {}) {
      const headers = { ...(options.headers || {}), "Corvel-Invoke-Key": key };
      let body;
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        body = args;
        headers["Content-Type"] = "application/octet-stream";
      } else {
        body = JSON.stringify(args === undefined ? {} : args);
        headers["Content-Type"] = "application/json";
      }
      const response = await fetch(endpoint + encodeURIComponent(command), { method: "POST", body, headers });
      const type = response.headers.get("Content-Type") || "";
      const value = type.startsWith("application/octet-stream")
        ? await response.arrayBuffer()
        : JSON.parse(await response.text());
      if (response.ok) return value;
      if (options.refusal !== true) throw value;
      const coded = JSON.parse(response.headers.get("@REFUSAL_HEADER@") || "null");
      throw new Refusal(String(value), coded?.code ?? null, coded?.data ?? {});
    },
  };
  Object.defineProperty(window, "__CORVEL_IPC__", { value: Object.freeze(ipc) });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string bridge_script(const std::string& invoke_key, const std::string& window_label) {
  std::string script(kScript);
  // Z85 and window labels hold no quote or backslash, so plain substitution
  // keeps the string literals intact.
  // The key goes in last: its alphabet has "@", so it must not be searched.
  replace_all(script, "@ORIGIN@", config::kPageOrigin);
  replace_all(script, "@LABEL@", window_label);
  replace_all(script, "@REFUSAL_HEADER@", Bridge::kRefusalHeader);
  replace_all(script, "@KEY@", invoke_key);
  return script;
}

}  // namespace corvel
