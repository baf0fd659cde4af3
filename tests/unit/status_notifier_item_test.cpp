// The StatusNotifier item on a private session bus: what a host reads
// before and after the first image, the signals only on change, clicks
// reaching their handlers, and calls with wrong arguments refused by the
// bus layer. Also the readings in words and the pixel conversion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/l10n.h"
#include "panel/panel_items.h"
#include "panel/status_notifier_item.h"

namespace {

// Two separate connections to one private bus stand for the two sides: server_ exports the item
// and client_ plays the panel host. Both deliver their work through the default main context of
// the test's own thread, so a synchronous call from client_ would wait for an answer that this
// same thread has to give. That is why the helpers below iterate the loop.
class ItemBus : public ::testing::Test {
protected:
    void SetUp() override {
        dbus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(dbus_);
        GError* error = nullptr;
        // The message-bus flag makes GDBus say Hello to the daemon, which gives the connection its
        // unique name; callItem() needs that name as the destination.
        server_ = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(dbus_),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        // A failed assertion here ends SetUp() and skips the test body, but TearDown() still runs,
        // which is why it checks both connections for null.
        ASSERT_NE(server_, nullptr) << (error ? error->message : "");
        client_ = g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(dbus_),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(client_, nullptr);
        // The null filters accept any sender, member and path, so signals_ records everything
        // emitted on this interface. The match rule is sent without waiting, but the bus handles
        // one connection's messages in order, so once any call from client_ has been answered the
        // rule is in force.
        g_dbus_connection_signal_subscribe(client_, nullptr, "org.kde.StatusNotifierItem", nullptr, nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &ItemBus::onSignal, &signals_, nullptr);
    }
    // The item is a local of the test body and is destroyed before this runs, so server_ outlives
    // it.
    void TearDown() override {
        if (client_) g_object_unref(client_);
        if (server_) g_object_unref(server_);
        g_test_dbus_down(dbus_);
        g_object_unref(dbus_);
    }

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant*,
                         gpointer data) {
        // The name is only borrowed for the callback, so it is copied into the string.
        static_cast<std::vector<std::string>*>(data)->push_back(name);
    }

    // Runs the server's and the client's main loop until the calls and
    // signals in flight have arrived.
    void pump() {
        // The flush pushes out what server_ has queued. The number of signals to expect isn't
        // known here, so the loop then drains without blocking for 50 rounds of 2 ms, at least 100
        // ms in all.
        g_dbus_connection_flush_sync(server_, nullptr, nullptr);
        for (int i = 0; i < 50; ++i) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_usleep(2000);
        }
    }

    // Calls method on the item from the client, running the loop while it
    // waits; the reply or null with the error's name in error_name.
    GVariant* callItem(const char* iface, const char* method, GVariant* args, std::string& error_name) {
        // A floating args is consumed by the call, and a non-null reply belongs to the caller.
        // error_name is written only on failure, so callers pass an empty string. The 3000 ms
        // limit makes the wait end even if the item never answers.
        GVariant* reply = nullptr;
        bool done = false;
        // The callback has to be a plain function pointer and can't capture, so it gets pointers
        // to these locals. They stay valid because the function doesn't return before done is set.
        struct Ctx {
            GVariant** reply;
            bool* done;
            std::string* error_name;
        } ctx{&reply, &done, &error_name};
        g_dbus_connection_call(
            client_, g_dbus_connection_get_unique_name(server_), "/StatusNotifierItem", iface, method, args, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                auto* c = static_cast<Ctx*>(data);
                GError* e = nullptr;
                *c->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
                if (e) {
                    // Only an error sent over the bus has a remote name. A local one, such as the
                    // timeout, gives null and leaves the name empty, so it is the null reply that
                    // marks a failure.
                    gchar* remote = g_dbus_error_get_remote_error(e);
                    *c->error_name = remote ? remote : "";
                    g_free(remote);
                    g_error_free(e);
                }
                *c->done = true;
            },
            &ctx);
        while (!done) g_main_context_iteration(nullptr, TRUE);
        return reply;
    }

    // Get wraps its answer in a variant, and this unwraps it. The caller owns the returned value;
    // null means that the call failed, as it does for a property the item refuses to give.
    GVariant* property(const char* name) {
        std::string err;
        GVariant* reply = callItem("org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), err);
        if (!reply) return nullptr;
        GVariant* v = nullptr;
        g_variant_get(reply, "(v)", &v);
        g_variant_unref(reply);
        return v;
    }

    GTestDBus* dbus_ = nullptr;
    GDBusConnection* server_ = nullptr;
    GDBusConnection* client_ = nullptr;
    std::vector<std::string> signals_;
};

}  // namespace

TEST_F(ItemBus, PropertiesBeforeAndAfterTheFirstImage) {
    StatusNotifierItem item(server_, "/StatusNotifierItem", "tre-vanto", "/MenuBar");
    ASSERT_TRUE(item.exported());

    // A host asking before the first reading gets an empty, valid array.
    GVariant* pix = property("IconPixmap");
    ASSERT_NE(pix, nullptr);
    // Even with no elements the array must carry its full type, since a host unpacks it by that
    // signature.
    EXPECT_STREQ(g_variant_get_type_string(pix), "a(iiay)");
    EXPECT_EQ(g_variant_n_children(pix), 0u);
    g_variant_unref(pix);

    // Two pixels in one row, four bytes each with alpha first: 255,1,2,3 and then 128,4,5,6.
    StatusNotifierItem::Pixmap p{2, 1, {255, 1, 2, 3, 128, 4, 5, 6}};
    // Each setter returns whether it changed anything, so repeating the same value gives false.
    // That setActive(false) returns true the first time shows that an item starts out active.
    EXPECT_TRUE(item.setIcon(p, "CPU: 5%"));
    EXPECT_FALSE(item.setIcon(p, "CPU: 5%"));
    EXPECT_TRUE(item.setToolTip("Trevanto", "CPU 5 %"));
    EXPECT_FALSE(item.setToolTip("Trevanto", "CPU 5 %"));
    EXPECT_TRUE(item.setActive(false));
    EXPECT_FALSE(item.setActive(false));
    EXPECT_TRUE(item.setTitle("Trevanto 1 CPU"));
    EXPECT_TRUE(item.setLabel("CPU: 5%", "CPU: 100%"));
    pump();
    // Eight setter calls give five signals, because the three repeats emit nothing. One connection
    // keeps its messages in order, so the exact sequence can be compared.
    EXPECT_EQ(signals_,
              (std::vector<std::string>{"NewIcon", "NewToolTip", "NewStatus", "NewTitle", "XAyatanaNewLabel"}));

    pix = property("IconPixmap");
    ASSERT_NE(pix, nullptr);
    ASSERT_EQ(g_variant_n_children(pix), 1u);
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pix, 0, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    // The array points into bytes and is valid only while that reference is held, so it is
    // compared before the unref.
    const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(std::vector<uint8_t>(data, data + n), p.argb);
    g_variant_unref(bytes);
    g_variant_unref(pix);

    GVariant* tip = property("ToolTip");
    ASSERT_NE(tip, nullptr);
    const gchar *title = nullptr, *text = nullptr;
    // The two nulls skip the icon name and the icon array. The strings are borrowed from tip, so
    // it must be released after the checks.
    g_variant_get(tip, "(&sa(iiay)&s&s)", nullptr, nullptr, &title, &text);
    EXPECT_STREQ(title, "Trevanto");
    EXPECT_STREQ(text, "CPU 5 %");
    g_variant_unref(tip);
    // "Passive" follows from the setActive(false) above; the other three were never set after
    // construction.
    for (const auto& [name, want] : std::vector<std::pair<const char*, const char*>>{
             {"Status", "Passive"}, {"Id", "tre-vanto"}, {"IconName", ""}, {"Category", "SystemServices"}}) {
        GVariant* v = property(name);
        ASSERT_NE(v, nullptr) << name;
        EXPECT_STREQ(g_variant_get_string(v, nullptr), want) << name;
        g_variant_unref(v);
    }
}

TEST_F(ItemBus, AnOptionalLabelIsListedOnlyWhileItHasText) {
    StatusNotifierItem item(server_, "/StatusNotifierItem", "tre-vanto", "/MenuBar");
    // Reads all properties in one call and keeps the names of those starting with XAyatana, in the
    // order the item lists them.
    const auto listed = [this] {
        std::string err;
        GVariant* reply = callItem("org.freedesktop.DBus.Properties", "GetAll",
                                   g_variant_new("(s)", "org.kde.StatusNotifierItem"), err);
        std::vector<std::string> names;
        if (!reply) return names;
        GVariantIter* it = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply, "(a{sv})", &it);
        // The key is borrowed from the iterator, while the value is a new reference that has to be
        // dropped in each round.
        while (g_variant_iter_next(it, "{&sv}", &key, &value)) {
            if (std::string(key).rfind("XAyatana", 0) == 0) names.emplace_back(key);
            g_variant_unref(value);
        }
        g_variant_iter_free(it);
        g_variant_unref(reply);
        return names;
    };
    const std::vector<std::string> both = {"XAyatanaLabel", "XAyatanaLabelGuide"};
    // By default an empty label is listed, as GNOME's extension needs.
    EXPECT_EQ(listed(), both);

    // MATE draws any label it finds, even an empty one, in place of the icon.
    item.setLabelOptional(true);
    EXPECT_TRUE(listed().empty());
    // A hidden label is missing from single reads too: Get fails instead of returning an empty
    // string.
    EXPECT_EQ(property("XAyatanaLabel"), nullptr);
    EXPECT_TRUE(item.setLabel("CPU 5%", "CPU 100%"));
    EXPECT_EQ(listed(), both);
    GVariant* label = property("XAyatanaLabel");
    ASSERT_NE(label, nullptr);
    EXPECT_STREQ(g_variant_get_string(label, nullptr), "CPU 5%");
    g_variant_unref(label);
    // Clearing the text counts as a change and hides the label and its guide again.
    EXPECT_TRUE(item.setLabel("", ""));
    EXPECT_TRUE(listed().empty());
}

TEST_F(ItemBus, ClicksReachTheHandlersAndWrongArgumentsAreRefused) {
    StatusNotifierItem item(server_, "/StatusNotifierItem", "tre-vanto", "/MenuBar");
    std::vector<std::string> got;
    // The handlers run inside callItem()'s loop on this thread, so got needs no lock. Activate
    // keeps x and y apart, which would reveal swapped coordinates; the other two record only the
    // sum.
    item.on_activate = [&](int x, int y) { got.push_back("activate " + std::to_string(x) + " " + std::to_string(y)); };
    item.on_secondary_activate = [&](int x, int y) { got.push_back("secondary " + std::to_string(x + y)); };
    item.on_context_menu = [&](int x, int y) { got.push_back("menu " + std::to_string(x + y)); };

    struct Case {
        const char* method;
        // Each value is floating and is consumed by the call that sends it, so a case can be sent
        // only once.
        GVariant* args;
        const char* error;  // "" for a good call
    };
    // Scroll and the activation token have no handler here and must still be answered without an
    // error. The bad cases cover wrong types, no arguments, one too many and a wrong second type.
    const Case cases[] = {
        {"Activate", g_variant_new("(ii)", 10, 20), ""},
        {"SecondaryActivate", g_variant_new("(ii)", 1, 2), ""},
        {"ContextMenu", g_variant_new("(ii)", 3, 4), ""},
        {"Scroll", g_variant_new("(is)", 120, "vertical"), ""},
        {"ProvideXdgActivationToken", g_variant_new("(s)", "token"), ""},
        {"Activate", g_variant_new("(ss)", "a", "b"), "org.freedesktop.DBus.Error.InvalidArgs"},
        {"Activate", nullptr, "org.freedesktop.DBus.Error.InvalidArgs"},
        {"ContextMenu", g_variant_new("(iii)", 1, 2, 3), "org.freedesktop.DBus.Error.InvalidArgs"},
        {"Scroll", g_variant_new("(ii)", 1, 2), "org.freedesktop.DBus.Error.InvalidArgs"},
        {"NoSuchMethod", nullptr, "org.freedesktop.DBus.Error.UnknownMethod"},
    };
    for (const Case& c : cases) {
        std::string err;
        GVariant* reply = callItem("org.kde.StatusNotifierItem", c.method, c.args, err);
        EXPECT_EQ(err, c.error) << c.method;
        if (reply) g_variant_unref(reply);
    }
    // Just three entries: none of the malformed Activate and ContextMenu calls got as far as a
    // handler.
    EXPECT_EQ(got, (std::vector<std::string>{"activate 10 20", "secondary 3", "menu 7"}));
}

TEST(StatusNotifierItem, PixelsGoOutUnpremultipliedInNetworkOrder) {
    // Native ARGB32 words as cairo keeps them: opaque red, half-transparent
    // white (premultiplied: 0x80808080), and transparent.
    const uint32_t px[3] = {0xffff0000u, 0x80808080u, 0x00000000u};
    // The stride of 12 is three pixels of four bytes. For the half-transparent pixel the alpha is
    // 128 and each colour becomes 128 * 255 / 128 = 255; the pixel with alpha 0 stays all zero.
    StatusNotifierItem::Pixmap p = pixmapFromArgb32(reinterpret_cast<const unsigned char*>(px), 3, 1, 12);
    EXPECT_EQ(p.width, 3);
    EXPECT_EQ(p.argb, (std::vector<uint8_t>{255, 255, 0, 0, 128, 255, 255, 255, 0, 0, 0, 0}));
    EXPECT_TRUE(pixmapFromArgb32(nullptr, 3, 1, 12).argb.empty());
    // A stride of 8 is too short for a row of 12 bytes, so nothing is converted, as with null
    // data.
    EXPECT_TRUE(pixmapFromArgb32(reinterpret_cast<const unsigned char*>(px), 3, 1, 8).argb.empty());
}

TEST(StatusNotifierItem, ReadingsInWords) {
    L10n::setLanguage("en");
    struct Case {
        MenuBarItemType kind;
        const char* label;
        const char* value;
        const char* words;
    };
    // Padding spaces are dropped, as in " 5%", and G and M become GiB and MiB in the memory and
    // swap readings. The up arrow means sent or written, the down arrow received or read. The
    // temperature has no label, so its name has to come from the kind.
    const Case cases[] = {
        {MenuBarItemType::CpuPercent, "CPU:", "37%", "CPU 37 %"},
        {MenuBarItemType::GpuPercent, "GPU:", " 5%", "GPU 5 %"},
        {MenuBarItemType::MemoryFree, "MEM:", "1.4G/ 23G", "Memory 1.4 GiB of 23 GiB used"},
        {MenuBarItemType::MemoryFree, "MEM:", " 512M/ 8G", "Memory 512 MiB of 8 GiB used"},
        {MenuBarItemType::SwapUsed, "SWP:", "0M", "Swap 0 MiB used"},
        {MenuBarItemType::NetworkSpeed, "NET:", "\u21911.2K/s \u2193 30K/s", "Network 1.2K/s up, 30K/s down"},
        {MenuBarItemType::DiskSpeed, "DSK:", "\u21913M/s \u21930K/s", "Disk 3M/s written, 0K/s read"},
        {MenuBarItemType::Temperature, "", "45\u00b0C", "CPU temperature 45\u00b0C"},
    };
    for (const Case& c : cases) {
        LabelSegment seg{c.label, c.value, "#ffffff", c.kind};
        EXPECT_EQ(readingInWords(seg, {}), c.words) << c.value;
    }
    // The bars' text holds only a marker, so the figures come from the cores passed in, rounded to
    // the nearest whole: 12.4 gives 12 and 99.6 gives 100.
    LabelSegment bars{"", kBarsMarker, "", MenuBarItemType::CpuBars};
    std::vector<CoreUsage> cores(2);
    cores[0].usage = 12.4;
    cores[1].usage = 99.6;
    EXPECT_EQ(readingInWords(bars, cores), "CPU cores: 12 %, 100 %");

    L10n::setLanguage("de");
    LabelSegment mem{"MEM:", "1.4G/ 23G", "", MenuBarItemType::MemoryFree};
    EXPECT_EQ(readingInWords(mem, {}), "Speicher: 1.4 GiB von 23 GiB belegt");
    // The language is shared by the whole process, so it is put back for the tests that follow.
    L10n::setLanguage("en");
}
