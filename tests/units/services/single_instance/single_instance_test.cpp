// The single-instance service on a private session bus: two services in one
// test process stand for the first and a later launch.
#include "single_instance.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "tests/units/fake_host.h"

namespace corvel {
namespace {

// One private bus serves the whole suite, so a name left on it by one test would be seen by the
// next; each test therefore uses an application id of its own.
class SingleInstanceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Starts the daemon and puts its address in DBUS_SESSION_BUS_ADDRESS, which is how the
    // services under test come to use this bus and not the user's.
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_clear_object(&bus_);
  }

  // Introspection of the first instance's object, read by a third party.
  static GDBusNodeInfo* introspect(const std::string& app_id) {
    // A connection of its own, not GIO's shared one, so the question comes from a separate client.
    // MESSAGE_BUS_CONNECTION makes it register with the bus, which it must do before it can call a
    // bus name. A failure gives null, which the caller must check.
    g_autoptr(GDBusConnection) client = g_dbus_connection_new_for_address_sync(
        g_test_dbus_get_bus_address(bus_),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (client == nullptr) return nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        client, single_instance_bus_name(app_id).c_str(), single_instance_object_path(app_id).c_str(),
        "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    const gchar* xml = nullptr;
    // "&s" lends the string out of reply, which is freed when the function returns; the XML is
    // parsed before that, and the caller owns the result.
    g_variant_get(reply, "(&s)", &xml);
    return g_dbus_node_info_new_for_xml(xml, nullptr);
  }

  static GTestDBus* bus_;
};

GTestDBus* SingleInstanceTest::bus_ = nullptr;

// Builds the list a hand-over should give: relative names go under the current directory, absolute
// ones stay. In /work, "a.md" becomes "/work/a.md". Order and repeats are kept.
std::vector<std::string> here(const std::vector<std::string>& names) {
  std::string cwd = command_line::current_directory().value();
  std::vector<std::string> out;
  for (const std::string& name : names) out.push_back(name.starts_with('/') ? name : cwd + "/" + name);
  return out;
}

TEST_F(SingleInstanceTest, ALaterLaunchHandsItsFilesToTheFirstAndEndsWithZero) {
  testing::FakeHost first_host;
  SingleInstanceService first("test.corvel-hand-over");
  ASSERT_TRUE(first.start(first_host).ok());
  EXPECT_EQ(first_host.exit_code, -1) << "the first launch goes on to make its window";

  // "-" and "." are the same to the bus name: this is the same program.
  testing::FakeHost later_host;
  // The first argument is the program and is not handed over. The repeated name checks that the
  // list is passed on as given, without dropping duplicates or sorting.
  later_host.args = {"/usr/bin/corvel", "corvel-b.md", "/nowhere/corvel-a.md", "corvel-b.md"};
  SingleInstanceService later("test-corvel.hand-over");
  ASSERT_TRUE(later.start(later_host).ok());
  EXPECT_EQ(later_host.exit_code, 0);
  EXPECT_EQ(later_host.presented, 0);
  EXPECT_TRUE(later_host.events.empty());

  // The later launch returned only after the first had answered, and the
  // first emits before it answers.
  std::lock_guard guard(first_host.lock);
  EXPECT_EQ(first_host.presented, 1);
  ASSERT_EQ(first_host.events.size(), 1u);
  EXPECT_EQ(first_host.events[0].first, "files-to-open");
  EXPECT_EQ(first_host.events[0].second,
            json(here({"corvel-b.md", "/nowhere/corvel-a.md", "corvel-b.md"})));
}

TEST_F(SingleInstanceTest, NoArgumentsStillEmitAnEmptyList) {
  testing::FakeHost first_host;
  SingleInstanceService first("test.corvel.empty");
  ASSERT_TRUE(first.start(first_host).ok());
  testing::FakeHost later_host;
  SingleInstanceService later("test.corvel.empty");
  ASSERT_TRUE(later.start(later_host).ok());
  EXPECT_EQ(later_host.exit_code, 0);
  std::lock_guard guard(first_host.lock);
  ASSERT_EQ(first_host.events.size(), 1u);
  EXPECT_EQ(first_host.events[0].second, json::array());
}

TEST_F(SingleInstanceTest, AnEndingInstanceRefusesAndTheLaterLaunchTakesItsPlaceWithItsFiles) {
  testing::FakeHost first_host;
  first_host.ending = true;
  auto first = std::make_unique<SingleInstanceService>("test.corvel.ending");
  ASSERT_TRUE(first->start(first_host).ok());
  // The first lets go of the name while the later launch waits for it.
  std::thread ends([&first] {
    // Much shorter than the ten seconds the later launch may wait, and meant to be long enough for
    // it to be refused at least once before the name is free.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    first->on_exit();
  });
  testing::FakeHost later_host;
  later_host.args = {"corvel", "x.md"};
  SingleInstanceService later("test.corvel.ending", std::chrono::seconds(10));
  // The result is kept and checked after the join, because leaving the test with a joinable thread
  // would end the whole process.
  const bool started = later.start(later_host).ok();
  ends.join();
  EXPECT_TRUE(started);
  EXPECT_EQ(later_host.exit_code, -1) << "the later launch goes on as the instance, its files its own";
  {
    std::lock_guard guard(first_host.lock);
    // How often the later launch asks depends on timing, so only a lower bound holds. A refused
    // request must not emit the files, or both instances would take them.
    EXPECT_GE(first_host.presented, 1);
    EXPECT_TRUE(first_host.events.empty());
  }
  // And it is the instance now: the next launch hands over to it.
  testing::FakeHost next_host;
  next_host.args = {"corvel", "/y.md"};
  SingleInstanceService next("test.corvel.ending");
  ASSERT_TRUE(next.start(next_host).ok());
  EXPECT_EQ(next_host.exit_code, 0);
  std::lock_guard guard(later_host.lock);
  ASSERT_EQ(later_host.events.size(), 1u);
  EXPECT_EQ(later_host.events[0].second, json(std::vector<std::string>{"/y.md"}));
}

TEST_F(SingleInstanceTest, AnInstanceThatRefusesAndStaysFailsTheLaterLaunchInsteadOfEndingItWithZero) {
  testing::FakeHost first_host;
  first_host.ending = true;
  SingleInstanceService first("test.corvel.stuck");
  ASSERT_TRUE(first.start(first_host).ok());
  testing::FakeHost later_host;
  later_host.args = {"corvel", "x.md"};
  // Half a second is how long this launch may wait for the name, and the first does not give it up
  // in that time.
  SingleInstanceService later("test.corvel.stuck", std::chrono::milliseconds(500));
  Result<void> started = later.start(later_host);
  ASSERT_FALSE(started.ok());
  EXPECT_NE(started.error().find("ending"), std::string::npos) << started.error();
  // An exit with zero would tell the caller that the files were handed over, though nobody took
  // them.
  EXPECT_EQ(later_host.exit_code, -1);
  std::lock_guard guard(first_host.lock);
  EXPECT_GE(first_host.presented, 2) << "asked again while it waited";
}

TEST_F(SingleInstanceTest, TheObjectDeclaresExactlyTheOneMethod) {
  testing::FakeHost host;
  SingleInstanceService first("test.corvel.introspect");
  ASSERT_TRUE(first.start(host).ok());
  g_autoptr(GDBusNodeInfo) node = introspect("test.corvel.introspect");
  ASSERT_NE(node, nullptr);
  GDBusInterfaceInfo* interface = g_dbus_node_info_lookup_interface(node, "org.SingleInstance.DBus");
  ASSERT_NE(interface, nullptr);
  ASSERT_NE(interface->methods, nullptr);
  ASSERT_NE(interface->methods[0], nullptr);
  // GDBus info arrays end with a null pointer, so a first entry followed by null means exactly one
  // method.
  EXPECT_EQ(interface->methods[1], nullptr);
  GDBusMethodInfo* method = interface->methods[0];
  EXPECT_STREQ(method->name, "ExecuteCallback");
  ASSERT_NE(method->in_args, nullptr);
  std::vector<std::pair<std::string, std::string>> in;
  for (GDBusArgInfo** arg = method->in_args; *arg != nullptr; ++arg) in.emplace_back((*arg)->name, (*arg)->signature);
  EXPECT_EQ(in, (std::vector<std::pair<std::string, std::string>>{{"argv", "as"}, {"cwd", "s"}}));
  // No entries may show as a null array or as one holding just the terminator; both count as none.
  EXPECT_TRUE(method->out_args == nullptr || method->out_args[0] == nullptr);
  EXPECT_EQ(interface->signals == nullptr || interface->signals[0] == nullptr, true);
  EXPECT_EQ(interface->properties == nullptr || interface->properties[0] == nullptr, true);
}

TEST_F(SingleInstanceTest, TheExitReleasesTheNameForTheNextLaunch) {
  testing::FakeHost first_host;
  auto first = std::make_unique<SingleInstanceService>("test.corvel.release");
  ASSERT_TRUE(first->start(first_host).ok());
  // on_exit alone must free the name: the first service object is still alive while the next
  // launch starts.
  first->on_exit();
  testing::FakeHost next_host;
  SingleInstanceService next("test.corvel.release");
  ASSERT_TRUE(next.start(next_host).ok());
  EXPECT_EQ(next_host.exit_code, -1) << "with the first gone, the next launch is a first launch again";
  first.reset();  // a second clean-up after on_exit is harmless
}

TEST_F(SingleInstanceTest, BusFailuresLeaveANormalInstance) {
  // A name the bus rejects: the service steps aside, the program runs.
  testing::FakeHost host;
  // The name becomes org.9corvel_test.SingleInstance, and D-Bus does not allow a part that begins
  // with a digit.
  SingleInstanceService rejected("9corvel.test");
  ASSERT_TRUE(rejected.start(host).ok());
  EXPECT_EQ(host.exit_code, -1);

  // No session bus at all.
  const std::string saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvel-bus", 1);
  testing::FakeHost lonely;
  SingleInstanceService alone("test.corvel.no-bus");
  const bool started = alone.start(lonely).ok();
  setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  EXPECT_TRUE(started);
  EXPECT_EQ(lonely.exit_code, -1);
}

TEST(SingleInstanceName, DotsAndDashesMapToTheSameName) {
  // Object paths allow no dots or dashes within a part, so both become underscores, and dots or
  // slashes remain only between the three parts. Ids that differ only in these marks therefore
  // share one instance.
  EXPECT_EQ(single_instance_bus_name("x.y-z"), "org.x_y_z.SingleInstance");
  EXPECT_EQ(single_instance_object_path("x.y-z"), "/org/x_y_z/SingleInstance");
  EXPECT_EQ(single_instance_bus_name("x-y.z"), single_instance_bus_name("x.y-z"));
  EXPECT_EQ(single_instance_object_path("x-y.z"), single_instance_object_path("x.y-z"));
  EXPECT_EQ(single_instance_bus_name("app.corvel.Corvel"), "org.app_corvel_Corvel.SingleInstance");
}

}  // namespace
}  // namespace corvel
