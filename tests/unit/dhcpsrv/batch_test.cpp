// Requests answered in batches: one settings view whose pending lease-book
// edits the later requests see, one write, and acknowledgements only after it.
#include "dhcpsrv/batch.h"
#include "dhcpsrv/config_file.h"
#include "dhcpsrv/lease_book_writer.h"
#include "dhcpsrv/settings_view.h"
#include "platform/file_lock.h"
#include "platform/ini_text.h"
#include "tests/unit/dhcpsrv/dhcp_fixture.h"

#include <chrono>
#include <csignal>
#include <mutex>
#include <sys/resource.h>
#include <thread>

using dhcptest::Address;
using dhcptest::Client;

namespace {

// The view's pending edits read as the file will after the same edits: values,
// deleted and re-added sections, and the order new sections take at the end.
TEST(SettingsViewTest, PendingEditsReadAsTheFileWillAfterThem) {
    const std::string text = "[General]\nIPADDR=169.254.1.1\n"
                             "[A]\nIPADDR=169.254.1.2\nAutoConfig=x\n"
                             "[B]\nIPADDR=\"169.254.1.3\"\n"
                             "[C]\nIPADDR=169.254.1.4\n";
    struct Step {
        bool remove;
        const char* section;
        const char* key;
        const char* value;
    };
    const std::vector<std::vector<Step>> cases = {
        {{false, "a", "LeaseEnd", "100"}, {false, "New", "IPADDR", "169.254.1.9"}},
        {{true, "A", "", ""}, {false, "N1", "ipaddr", "1"}, {false, "A", "IPADDR", "2"}},
        {{true, "b", "", ""}, {true, "Missing", "", ""}, {false, "C", "IPADDR", "3"}},
        {{false, "N1", "K", "1"},
         {false, "N2", "K", "2"},
         {true, "N1", "", ""},
         {false, "N1", "K", "3"},
         {false, "n2", "k", "4"}},
    };
    for (std::size_t n = 0; n < cases.size(); ++n) {
        SCOPED_TRACE(n);
        platform::IniDocument file{text};
        dhcpsrv::SettingsView view = dhcpsrv::SettingsView::FromText(text);
        for (const Step& step : cases[n]) {
            if (step.remove) {
                file.DeleteSection(step.section);
                view.DeleteSection(step.section);
            } else {
                file.WriteString(step.section, step.key, step.value);
                view.WriteString(step.section, step.key, step.value);
            }
        }
        EXPECT_EQ(view.Sections(), file.Sections());
        for (const char* section : {"General", "A", "B", "C", "New", "N1", "N2", "Missing"}) {
            for (const char* key : {"IPADDR", "AutoConfig", "LeaseEnd", "K"}) {
                EXPECT_EQ(view.ReadString(section, key, 80), file.ReadString(section, key, "", 80))
                    << section << " " << key;
            }
        }
    }
}

class BatchTest : public dhcptest::DhcpTest {
  protected:
    // The requests answered as one batch: each reply as sent (empty for none).
    std::vector<std::vector<std::uint8_t>>
    Answer(const std::vector<std::vector<std::uint8_t>>& requests) {
        dhcptest::Batch batch(requests);
        std::vector<std::vector<std::uint8_t>> sent(requests.size());
        sendOrder_.clear();
        dhcpsrv::AnswerBatch(server_, batch.items, [&](const dhcpsrv::BatchRequest& item) {
            const auto i = static_cast<std::size_t>(&item - batch.items.data());
            sent[i].assign(item.reply, item.reply + item.length);
            sendOrder_.push_back(i);
        });
        return sent;
    }
    static std::string Yiaddr(const std::vector<std::uint8_t>& reply) {
        return reply.size() < 20
                   ? ""
                   : std::to_string(reply[16]) + "." + std::to_string(reply[17]) + "." +
                         std::to_string(reply[18]) + "." + std::to_string(reply[19]);
    }
    static int Type(const std::vector<std::uint8_t>& reply) {
        return reply.size() > 242 ? reply[242] : 0;
    }
    std::vector<std::size_t> sendOrder_;
};

// Later requests of a batch see what earlier ones will write: two new clients
// are never acknowledged with one address, a client's REQUEST after its
// DISCOVER gets the address offered, a RELEASE after it gives that back; and
// every reply is the one the requests get one at a time.
TEST_F(BatchTest, LaterRequestsSeeTheEditsOfEarlierOnesAndAnswerAsOneAtATime) {
    Set("Settings", "IPPOOL_0", "169.254.1.2-9");
    Client a;
    Client b;
    b.mac.back() = 0x66;
    auto release = b.Request(dhcpsrv::MessageType::kRelease);
    const std::uint8_t held[] = {169, 254, 1, 3};
    std::memcpy(&release[12], held, 4);
    const std::vector<std::vector<std::uint8_t>> requests = {
        a.Request(dhcpsrv::MessageType::kDiscover),
        a.Request(dhcpsrv::MessageType::kRequest, {Address("169.254.1.2", 50)}),
        b.Request(dhcpsrv::MessageType::kDiscover),
        b.Request(dhcpsrv::MessageType::kRequest, {Address("169.254.1.3", 50)}),
        release,
        b.Request(dhcpsrv::MessageType::kDiscover),
    };
    const std::string before = ReadIni();
    std::vector<std::vector<std::uint8_t>> oneByOne;
    for (const auto& request : requests) {
        std::vector<std::uint8_t> reply(dhcpsrv::kReplyBuffer, 0);
        reply.resize(static_cast<std::size_t>(
            dhcpsrv::ProcessRequest(server_, 0, request, reply.data(), 0xA9FE0101)));
        oneByOne.push_back(reply);
    }
    const std::string afterOneByOne = ReadIni();

    WriteIni(before);
    const auto batched = Answer(requests);
    EXPECT_EQ(batched, oneByOne);
    EXPECT_EQ(Yiaddr(batched[1]), "169.254.1.2");
    EXPECT_EQ(Type(batched[1]), 5);
    EXPECT_EQ(Yiaddr(batched[3]), "169.254.1.3");
    EXPECT_EQ(Type(batched[3]), 5);
    EXPECT_TRUE(batched[4].empty());
    EXPECT_EQ(Yiaddr(batched[5]), "169.254.1.3"); // given back by the release before it
    // Offers go out at once, the acknowledgements after the write.
    EXPECT_EQ(sendOrder_, (std::vector<std::size_t>{0, 2, 5, 1, 3}));
    EXPECT_EQ(Get("02-11-22-33-44-55", "IPADDR"), "169.254.1.2");
    EXPECT_EQ(Get("02-11-22-33-44-66", "IPADDR"), "");
    // The same book, but for the time stamps of the write.
    platform::IniDocument batchedBook{ReadIni()};
    platform::IniDocument singleBook{afterOneByOne};
    EXPECT_EQ(batchedBook.Sections(), singleBook.Sections());
}

// The lease book cannot be written: the offers still go out, no
// acknowledgement does, and the trace says why.
TEST_F(BatchTest, AFailedLeaseBookWriteSendsNoAcknowledgement) {
    Client a;
    Client b;
    b.mac.back() = 0x66;
    const std::string before = ReadIni();
    // A file-size limit below the file makes every replace fail, root or not.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto sent = Answer({a.Request(dhcpsrv::MessageType::kDiscover),
                              a.Request(dhcpsrv::MessageType::kRequest),
                              b.Request(dhcpsrv::MessageType::kDiscover)});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_EQ(Type(sent[0]), 2);
    EXPECT_TRUE(sent[1].empty());
    EXPECT_EQ(Type(sent[2]), 2);
    EXPECT_EQ(sendOrder_, (std::vector<std::size_t>{0, 2}));
    EXPECT_EQ(ReadIni(), before);
    EXPECT_TRUE(WasTraced("Lease book not written: acknowledgement withheld\r\n"));

    // Once the file can be written again, the client is acknowledged.
    std::vector<std::uint8_t> reply(dhcpsrv::kReplyBuffer, 0);
    const auto request = a.Request(dhcpsrv::MessageType::kRequest);
    EXPECT_GT(dhcpsrv::ProcessRequest(server_, 0, request, reply.data(), 0xA9FE0101), 0);
    EXPECT_EQ(reply[242], 5);
    EXPECT_FALSE(Get("02-11-22-33-44-55", "LeaseEnd").empty());
}

// With the lease book written beside the receive thread, a batch decided
// while an earlier one's write is still held up sees that batch's edits, and
// no acknowledgement goes out before its write.
TEST_F(BatchTest, BatchesDecidedWhileAWriteIsUnderWaySeeItsEdits) {
    Set("Settings", "IPPOOL_0", "169.254.1.2-9");
    Client a;
    Client b;
    b.mac.back() = 0x66;
    std::mutex mutex;
    std::vector<std::string> acknowledged;
    const auto send = [&](const dhcpsrv::BatchRequest& item) {
        std::lock_guard lock(mutex);
        acknowledged.push_back(Yiaddr({item.reply, item.reply + item.length}));
    };
    const auto answer = [&](dhcpsrv::LeaseBookWriter& writer, const Client& client) {
        auto request = client.Request(dhcpsrv::MessageType::kRequest);
        std::vector<std::uint8_t> reply(dhcpsrv::kReplyBuffer, 0);
        dhcpsrv::BatchRequest item;
        item.serverAddress = 0xA9FE0101;
        item.request = request;
        item.reply = reply.data();
        dhcpsrv::AnswerBatch(server_, std::span(&item, 1), send, writer);
    };
    {
        dhcpsrv::LeaseBookWriter writer(send, clock_);
        {
            // Another process holds the file: the first write waits for it.
            const platform::FileLock held(Ini());
            answer(writer, a);
            answer(writer, b);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard lock(mutex);
            EXPECT_TRUE(acknowledged.empty());
        }
    } // the writer writes both and sends their acknowledgements before it ends
    EXPECT_EQ(acknowledged, (std::vector<std::string>{"169.254.1.2", "169.254.1.3"}));
    EXPECT_EQ(Get("02-11-22-33-44-55", "IPADDR"), "169.254.1.2");
    EXPECT_EQ(Get("02-11-22-33-44-66", "IPADDR"), "169.254.1.3");
}

} // namespace
