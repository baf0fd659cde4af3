// The pending-call record: only the call in force reaches its owner, and a
// call given up on never touches an owner that has gone. The D-Bus cases
// make real calls on a private bus to a service that answers when told.
#include "platform/pending_call.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the main loop until done() or a few seconds have passed.
template <typename F>
bool spinUntil(F done) {
    const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
    return done();
}

// Lets the main loop run for a moment, for answers that should not come.
void spinAWhile() {
    const gint64 until = g_get_monotonic_time() + 200 * 1000;
    while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
}

const char kIntrospection[] =
    "<node><interface name='t.Slow'><method name='Echo'>"
    "<arg type='s' direction='in'/><arg type='s' direction='out'/>"
    "</method></interface></node>";

// A private bus with a service whose Echo answers only when answer() says.
class SlowService {
public:
    SlowService() {
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        const gchar* address = g_test_dbus_get_bus_address(bus_);
        const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        service_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
        client_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
        info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {&SlowService::onMethod, nullptr, nullptr, {}};
        g_dbus_connection_register_object(service_, "/t", info_->interfaces[0], &vtable, this, nullptr, nullptr);
    }
    ~SlowService() {
        for (GDBusMethodInvocation* call : waiting_) g_object_unref(call);
        g_object_unref(client_);
        g_object_unref(service_);
        g_dbus_node_info_unref(info_);
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }

    void call(PendingCall::Started started, GAsyncReadyCallback done, const char* text) {
        g_dbus_connection_call(client_, g_dbus_connection_get_unique_name(service_), "/t", "t.Slow", "Echo",
                               g_variant_new("(s)", text), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 3000,
                               started.cancellable, done, started.data);
    }

    // Waits for n calls to have arrived, then answers them all in order;
    // fail answers with an error instead.
    void answer(size_t n, bool fail = false) {
        ASSERT_TRUE(spinUntil([&] { return waiting_.size() >= n; }));
        for (GDBusMethodInvocation* call : waiting_) {
            if (fail) {
                g_dbus_method_invocation_return_dbus_error(call, "t.Failed", "no");
            } else {
                const gchar* text = nullptr;
                g_variant_get(g_dbus_method_invocation_get_parameters(call), "(&s)", &text);
                g_dbus_method_invocation_return_value(call, g_variant_new("(s)", text));
            }
        }
        waiting_.clear();
        g_dbus_connection_flush_sync(service_, nullptr, nullptr);
    }

private:
    static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                         GDBusMethodInvocation* call, gpointer self) {
        // Kept until answered; the return functions take this reference.
        static_cast<SlowService*>(self)->waiting_.push_back(call);
    }

    GTestDBus* bus_ = nullptr;
    GDBusConnection* service_ = nullptr;
    GDBusConnection* client_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    std::vector<GDBusMethodInvocation*> waiting_;
};

int answersToTheGone = 0;

struct Owner {
    PendingCall call;
    std::vector<std::string> answers;  // "-" for an error
    void onReply(GVariant* reply) {
        const gchar* text = "-";
        if (reply) g_variant_get(reply, "(&s)", &text);
        answers.emplace_back(text);
    }
};

struct GoneOwner {
    PendingCall call;
    void onReply(GVariant*) { ++answersToTheGone; }
};

}  // namespace

TEST(PendingCall, OnlyTheCallInForceReachesItsOwner) {
    SlowService service;
    Owner owner;

    // A replaced call's answer is dropped, also when it comes in first.
    service.call(owner.call.start(&owner), PendingCall::reply<&Owner::onReply>, "first");
    service.call(owner.call.start(&owner), PendingCall::reply<&Owner::onReply>, "second");
    EXPECT_TRUE(owner.call.active());
    service.answer(2);
    ASSERT_TRUE(spinUntil([&] { return !owner.call.active(); }));
    spinAWhile();
    EXPECT_EQ(owner.answers, std::vector<std::string>{"second"});

    // An error still reaches the owner, as a missing reply.
    owner.answers.clear();
    service.call(owner.call.start(&owner), PendingCall::reply<&Owner::onReply>, "third");
    service.answer(1, true);
    ASSERT_TRUE(spinUntil([&] { return !owner.answers.empty(); }));
    EXPECT_EQ(owner.answers, std::vector<std::string>{"-"});
    EXPECT_FALSE(owner.call.active());

    // A cancelled call is answered to nobody.
    owner.answers.clear();
    service.call(owner.call.start(&owner), PendingCall::reply<&Owner::onReply>, "fourth");
    owner.call.cancel();
    EXPECT_FALSE(owner.call.active());
    service.answer(1);
    spinAWhile();
    EXPECT_TRUE(owner.answers.empty());
}

TEST(PendingCall, AnOwnerThatWentIsNeverCalled) {
    SlowService service;
    answersToTheGone = 0;
    {
        auto owner = std::make_unique<GoneOwner>();
        service.call(owner->call.start(owner.get()), PendingCall::reply<&GoneOwner::onReply>, "late");
    }
    service.answer(1);
    spinAWhile();
    EXPECT_EQ(answersToTheGone, 0);
}

namespace {

// An operation that ignores its cancellable and answers on the next idle:
// its result comes although the call was given up on.
void startStubborn(PendingCall::Started started, GAsyncReadyCallback done, int value) {
    GTask* task = g_task_new(nullptr, started.cancellable, done, started.data);
    g_task_set_check_cancellable(task, FALSE);
    g_task_return_int(task, value);  // delivered from an idle: this is not the callback's turn yet
    g_object_unref(task);
}

struct TaskOwner {
    PendingCall call;
    std::vector<gssize> answers;
    void onDone(GObject*, GAsyncResult* result) { answers.push_back(g_task_propagate_int(G_TASK(result), nullptr)); }
};

}  // namespace

TEST(PendingCall, AnswersThatComeDespiteCancellingAreDropped) {
    TaskOwner owner;
    startStubborn(owner.call.start(&owner), PendingCall::ready<&TaskOwner::onDone>, 1);
    startStubborn(owner.call.start(&owner), PendingCall::ready<&TaskOwner::onDone>, 2);
    ASSERT_TRUE(spinUntil([&] { return !owner.call.active(); }));
    spinAWhile();
    EXPECT_EQ(owner.answers, std::vector<gssize>{2});

    auto gone = std::make_unique<TaskOwner>();
    startStubborn(gone->call.start(gone.get()), PendingCall::ready<&TaskOwner::onDone>, 3);
    gone.reset();
    spinAWhile();  // the record is freed without reaching the owner
}
