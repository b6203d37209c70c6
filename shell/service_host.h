// What a service may ask of the application it runs in. Services never see
// the window; they reach the rest of the program only through this.
#pragma once

namespace corvel {

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;

  // Ends the event loop with `code`. Safe from any thread.
  virtual void request_exit(int code) = 0;
};

}  // namespace corvel
