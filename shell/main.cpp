/*
 * Hands the command line to the App and returns its exit status.
 */
#include "app.h"

int main(int argc, char** argv) {
  corvel::App app;
  return app.run(argc, argv);
}
