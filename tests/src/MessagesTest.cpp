// Message scopes and receivers.
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "AudioDeviceMgrTestSupport.h"
#include "zelcore/Config.h"
#include "zelcore/Debug.h"

namespace zelaudiodevice::test {
namespace {

using MessagesTest = ManagerTest;

// A scope that ends without SignalSuccess reports 0, as the dropout scope does. With several
// successes, each is sent as its own change, and the end repeats the text of the last one. The 1
// in that end is the success flag, not the value, which was 2.
TEST_F(MessagesTest, AScopeSendsBeginThenItsChangesThenAnEndThatTellsWhetherItSucceeded)
{
    RecordingReceiver receiver;
    {
        ScSignalBeginEnd scope(kDeviceSampleRateChanged);
        scope.SignalSuccess(44100, String());
    }
    {
        ScSignalBeginEnd scope(kDeviceDropout);
    }
    {
        ScSignalBeginEnd scope(kDeviceStringMessage);
        scope.SignalSuccess(1, u"first");
        scope.SignalSuccess(2, u"last");
    }
    EXPECT_EQ(receiver.Transcript(), "begin rate; change rate 44100; end rate 1; "
                                     "begin dropout; end dropout 0; "
                                     "begin string; change string 1 \"first\"; change string 2 \"last\"; "
                                     "end string 1 \"last\"");
}

TEST_F(MessagesTest, OnlyTheOuterScopeIsOutermostAndItsEndSeesWhatChangedInside)
{
    RecordingReceiver receiver;
    std::vector<std::string> seen;
    receiver.onBegin = [&](bool outermost, MessageType type) {
        seen.push_back(std::string("begin ") + ShortTypeName(type) + (outermost ? " outer" : " inner"));
    };
    receiver.onEnd = [&](bool outermost, MessageType type) {
        seen.push_back(std::string("end ") + ShortTypeName(type) + (outermost ? " outer" : " inner"));
        if (outermost) {
            EXPECT_TRUE(receiver.HasChanged(kDeviceSampleRateChanged));
            EXPECT_FALSE(receiver.HasChanged(kDeviceDropout));
        }
    };
    {
        // Locals are destroyed in reverse order, so inner ends first. When outer ends, the
        // receiver has already noted the rate change made inside, but no dropout.
        ScSignalBeginEnd outer(kDeviceChanged);
        ScSignalBeginEnd inner(kDeviceSampleRateChanged);
        inner.SignalSuccess(48000, String());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"begin changed outer", "begin rate inner", "end rate inner",
                                              "end changed outer"}));
    EXPECT_TRUE(receiver.HasChanged(kDeviceSampleRateChanged)) << "the mask lasts until the next outermost begin";
}

TEST_F(MessagesTest, AReceiverHearsOnlyWhileItListensAndKeepsItsNesting)
{
    // Made with false, the receiver does not listen until StartListening is called.
    RecordingReceiver receiver(false);
    {
        ScSignalBeginEnd scope(kDeviceChanged);
    }
    EXPECT_TRUE(receiver.lines.empty());
    EXPECT_FALSE(receiver.IsListening());

    std::vector<bool> outermostBegins;
    receiver.onBegin = [&](bool outermost, MessageType) { outermostBegins.push_back(outermost); };
    receiver.StartListening();
    auto first = std::make_unique<ScSignalBeginEnd>(kDeviceChanged);
    receiver.StopListening();
    // The begin raised the nesting to 1 and the matching end was missed. The next begin therefore
    // counts as level 2 and is reported as not outermost, which gives {true, false}.
    first.reset();  // not heard: the receiver's nesting stays at 1
    receiver.StartListening();
    {
        ScSignalBeginEnd second(kDeviceChanged);
    }
    EXPECT_EQ(outermostBegins, (std::vector<bool>{true, false}));
}

TEST_F(MessagesTest, ReceiversHearEachMessageInTheOrderTheyWereMade)
{
    std::vector<int> order;
    RecordingReceiver first;
    RecordingReceiver second;
    first.onBegin = [&](bool, MessageType) { order.push_back(1); };
    second.onBegin = [&](bool, MessageType) { order.push_back(2); };
    {
        ScSignalBeginEnd scope(kDeviceChanged);
    }
    {
        ScSignalBeginEnd scope(kDeviceChanged);
    }
    // Both receivers get one message before the next is sent; delivery per receiver would give 1,
    // 1, 2, 2.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2}));
}

// Types 40 and -3 have no bit in the mask of changed types, and shifting by a negative count is
// undefined in C++, so such a change must be dropped before the mask is touched. Begin and end
// still arrive, and the end still reports success.
TEST_F(MessagesTest, AChangeOfATypeOutsideTheMaskIsIgnoredByReceivers)
{
    RecordingReceiver receiver;
    {
        ScSignalBeginEnd scope(static_cast<MessageType>(40));
        scope.SignalSuccess(1, String());
    }
    {
        ScSignalBeginEnd scope(static_cast<MessageType>(-3));
        scope.SignalSuccess(1, String());
    }
    EXPECT_EQ(receiver.Transcript(), "begin other; end other 1; begin other; end other 1");
}

// Both constructors raise when no manager exists, so neither object can be made before Initialize.
TEST(MessagesWithoutManager, ScopesAndReceiversNeedAManager)
{
    EXPECT_THROW(ScSignalBeginEnd scope(kGroupChange), zelcore::config::Error);
    EXPECT_THROW(RecordingReceiver receiver, zelcore::config::Error);
}

TEST(MessagesWithoutManager, AReceiverThatOutlivesTheManagerHearsNothingMore)
{
    ScriptedMachine machine;
    Initialize();
    auto receiver = std::make_unique<RecordingReceiver>();
    Shutdown();
    // This is a new manager, and the receiver was attached to the earlier one. It hears nothing
    // from the new one, and it must also be destroyable while that one runs.
    Initialize();
    {
        ScSignalBeginEnd scope(kDeviceChanged);
    }
    EXPECT_TRUE(receiver->lines.empty());
    receiver.reset();
    Shutdown();
}

// A receiver that raises while a group change begins or ends must leave the library able to
// run the next group change: the scope count, the group flag and the message switch are right.
TEST_F(MessagesTest, AReceiverThatRaisesLeavesNoScopeOpen)
{
    mMachine.AddDevice(u"A", 2, 2);
    // A real selection gives the group changes below a device to close and reopen.
    ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A"), kNoError);
    {
        RecordingReceiver raising;
        raising.onBegin = [](bool, MessageType type) {
            if (type == kGroupChange)
                throw std::runtime_error("receiver failed at begin");
        };
        // A constructor that throws gets no destructor call, so the scope has to send its own end.
        // The transcript shows it, with 0 for no success.
        EXPECT_THROW(ScSignalBeginEnd scope(kGroupChange), std::runtime_error);
        EXPECT_EQ(raising.Transcript(), "begin group; end group 0");
    }
    {
        RecordingReceiver raising;
        raising.onEnd = [](bool, MessageType type) {
            if (type == kGroupChange)
                throw std::runtime_error("receiver failed at end");
        };
        // Setting the block size runs a group change, so the receiver raises while that scope
        // closes. Scopes end in a destructor, where an escaping exception would terminate the
        // process.
        EXPECT_NO_THROW(SetIOBlockSize(128)) << "an error at a scope's end ends neither the process nor the call";
    }
    // Counted after both failures, so the difference belongs to the next call alone. A leftover
    // scope count would make that group change look nested, and the device would not be closed and
    // opened once more.
    const long opensBefore = mMachine.GetOpenCount(u"A");
    RecordingReceiver receiver;
    EXPECT_EQ(SetIOBlockSize(256), kNoError);
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), opensBefore + 1) << "the group change closed and reopened the device";
    EXPECT_EQ(Current()->GetClassID(), kMultiDeviceClassIdentifier);
    EXPECT_EQ(Current()->GetIOBlockSize(), 256);
    // The group change encloses whatever else the call sends, and its end reports success.
    EXPECT_EQ(receiver.lines.front(), "begin group");
    EXPECT_EQ(receiver.lines.back(), "end group 1");
}

// A begin is traced after the count goes up, an end after it goes down. The unnamed scope makes it
// 1 and dropout makes it 2; dropout's end prints 1 and the unnamed end would print 0. The two
// searches that must find nothing prove that type 13 counts without being traced.
TEST_F(MessagesTest, BeginsAndEndsAreTracedWithTheScopeCount)
{
    zelcore::debug::SetTraceCategories("zelaudiodevice:6");
    testing::internal::CaptureStderr();
    {
        ScSignalBeginEnd unnamed(static_cast<MessageType>(13));  // counted, not traced
        ScSignalBeginEnd dropout(kDeviceDropout);
    }
    const std::string trace = testing::internal::GetCapturedStderr();
    zelcore::debug::SetTraceCategories("");
    EXPECT_NE(trace.find("Message Count: 2 - Begin Message Received: kDeviceDropout\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Message Count: 1 - End Message Received: kDeviceDropout\r\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Message Count: 1 - Begin"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("Message Count: 0"), std::string::npos) << trace;
}

}  // namespace
}  // namespace zelaudiodevice::test
