// Group changes: closing at the outermost begin, recording inside, reopening at the last end.
#include <stdexcept>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include "AudioDeviceMgrTestSupport.h"
#include "zelcore/Config.h"

namespace zelaudiodevice::test {
namespace {

class GroupChangeTest : public ManagerTest {
protected:
    void SelectStackedA()
    {
        mMachine.AddDevice(u"A", 2, 2);
        ASSERT_EQ(SelectMultiDevice(kScriptedClassID, u"A", u"A", false, u"A", u"A", 512, 44100.0f), kNoError);
    }
};

TEST_F(GroupChangeTest, ARateChangeClosesTheDeviceAndReopensItWithTheNewRate)
{
    SelectStackedA();
    RecordingReceiver receiver;
    bool closedAtBegin = false;
    receiver.onBegin = [&](bool, MessageType type) {
        if (type == kDeviceSampleRateChanged)
            closedAtBegin = !mMachine.IsOpen(u"A");
    };
    bool openAtEnd = false;
    receiver.onEnd = [&](bool outermost, MessageType) {
        if (outermost)
            openAtEnd = mMachine.IsOpen(u"A");
    };

    EXPECT_EQ(SetSampleRate(48000.0f), kNoError);
    EXPECT_EQ(receiver.Transcript(),
              "begin group; begin rate; change rate 48000; change group 0; end rate 1; end group 1");
    EXPECT_TRUE(closedAtBegin);
    EXPECT_TRUE(openAtEnd) << "the end message comes after the reopening";
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), 2);
    EXPECT_EQ(Current()->GetSampleRate(), 48000.0f);
    EXPECT_EQ(Current()->GetClassID(), kMultiDeviceClassIdentifier);
    EXPECT_EQ(GetErrorOccuredDuringLastGroupChange(), kNoError);
}

TEST_F(GroupChangeTest, TheRateCarriedByTheChangeIsItsWholeHertz)
{
    SelectStackedA();
    RecordingReceiver receiver;
    SetSampleRate(44100.7f);
    EXPECT_TRUE(receiver.Heard("change rate 44100"));
}

TEST_F(GroupChangeTest, ABlockSizeChangeReopensAStackedDeviceButNotAPlainOne)
{
    SelectStackedA();
    EXPECT_EQ(SetIOBlockSize(256), kNoError);
    EXPECT_EQ(Current()->GetIOBlockSize(), 256);
    EXPECT_EQ(GetErrorOccuredDuringLastGroupChange(), kNoError);

    ASSERT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNoError);
    EXPECT_EQ(SetIOBlockSize(128), kNoError) << "the setter's own answer";
    EXPECT_TRUE(IsNullAudioDevice(false));
    EXPECT_EQ(GetErrorOccuredDuringLastGroupChange(), kDeviceUIDInvalid);
    EXPECT_EQ(Current()->GetIOBlockSize(), 128) << "recorded on the null copy";
}

TEST_F(GroupChangeTest, OperationsInsideTheHostsGroupOnlyRecordAndTheGroupReopensOnce)
{
    SelectStackedA();
    mMachine.AddDevice(u"B", 2, 2);
    RecordingReceiver receiver;
    {
        ScSignalBeginEnd outer(kGroupChange);
        EXPECT_FALSE(mMachine.IsOpen(u"A"));
        {
            ScSignalBeginEnd inner(kGroupChange);
            receiver.Clear();
            EXPECT_EQ(SetSampleRate(96000.0f), kNoError);
            EXPECT_EQ(receiver.Transcript(), "begin rate; change rate 96000; end rate 1");
            EXPECT_EQ(SetIOBlockSize(1024), kNoError);
            EXPECT_EQ(SelectMultiDevice(kScriptedClassID, u"B", u"B", false, u"B", u"B"), kNoError);
        }
        EXPECT_FALSE(mMachine.IsOpen(u"B")) << "the inner group's end reopens nothing";
        outer.SignalSuccess(0, String());
    }
    EXPECT_TRUE(mMachine.IsOpen(u"B"));
    EXPECT_EQ(mMachine.GetOpenCount(u"B"), 1);
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), 1);
    EXPECT_EQ(Current()->GetSampleRate(), 96000.0f);
    EXPECT_EQ(Current()->GetIOBlockSize(), 1024);
}

TEST_F(GroupChangeTest, AGroupReopensAtItsOwnEndWhenAScopeBegunInsideItEndsLater)
{
    // A device-list change reported while the host's group is open outlives the group.
    SelectStackedA();
    RecordingReceiver receiver;
    bool openAtGroupEnd = false;
    receiver.onEnd = [&](bool, MessageType type) {
        if (type == kGroupChange)
            openAtGroupEnd = mMachine.IsOpen(u"A");
    };
    boost::intrusive_ptr<ScSignalBeginEnd> group = new ScSignalBeginEnd(kGroupChange);
    boost::intrusive_ptr<ScSignalBeginEnd> listChange = new ScSignalBeginEnd(kDeviceListChanged);
    EXPECT_EQ(SetSampleRate(96000.0f), kNoError);
    group.reset();
    EXPECT_TRUE(openAtGroupEnd) << "the host makes its streams again at the group's end";
    listChange.reset();
    EXPECT_TRUE(mMachine.IsOpen(u"A"));
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), 2);
    EXPECT_FALSE(IsNullAudioDevice(false));
    EXPECT_EQ(Current()->GetSampleRate(), 96000.0f);
    EXPECT_EQ(GetErrorOccuredDuringLastGroupChange(), kNoError);
}

TEST_F(GroupChangeTest, AGroupBeginThatAReceiverRefusesInsideTheHostsGroupReopensNothing)
{
    SelectStackedA();
    mMachine.AddDevice(u"B", 2, 2);
    RecordingReceiver receiver;
    bool refuse = false;
    receiver.onBegin = [&](bool, MessageType type) {
        if (refuse && type == kGroupChange)
            throw std::runtime_error("refused");
    };
    {
        ScSignalBeginEnd outer(kGroupChange);
        refuse = true;
        EXPECT_THROW(ScSignalBeginEnd inner(kGroupChange), std::runtime_error);
        refuse = false;
        EXPECT_FALSE(mMachine.IsOpen(u"A")) << "the refused scope's end is not the host's group's end";
        EXPECT_EQ(SelectMultiDevice(kScriptedClassID, u"B", u"B", false, u"B", u"B"), kNoError);
        EXPECT_FALSE(mMachine.IsOpen(u"B")) << "a selection inside the group only records";
        outer.SignalSuccess(0, String());
    }
    EXPECT_TRUE(mMachine.IsOpen(u"B"));
    EXPECT_EQ(mMachine.GetOpenCount(u"B"), 1);
    EXPECT_EQ(GetErrorOccuredDuringLastGroupChange(), kNoError);
}

TEST_F(GroupChangeTest, APlainSelectionRecordedInAGroupIsNotReopened)
{
    mMachine.AddDevice(u"A", 2, 2);
    {
        ScSignalBeginEnd group(kGroupChange);
        EXPECT_EQ(SelectDevice(kScriptedClassID, u"A", false), kNoError);
    }
    EXPECT_FALSE(mMachine.IsOpen(u"A"));
    EXPECT_EQ(GetErrorOccuredDuringLastGroupChange(), kDeviceUIDInvalid);
    EXPECT_EQ(Current()->GetDeviceUID(false), u"A");

    // A group change over the plain initial null device reopens nothing and stores no error.
    ReleaseCurrentDevice();
    Shutdown();
    Initialize();
    {
        ScSignalBeginEnd group(kGroupChange);
    }
    EXPECT_EQ(GetErrorOccuredDuringLastGroupChange(), kNoError);
}

TEST_F(GroupChangeTest, AReopeningThatFailsIsStoredAndLeavesTheNullCopy)
{
    SelectStackedA();
    mMachine.FailOpen(u"A", kDeviceSampleRateNotSupported);
    EXPECT_EQ(SetSampleRate(48000.0f), kNoError);
    EXPECT_NE(GetErrorOccuredDuringLastGroupChange(), kNoError);
    EXPECT_TRUE(IsNullAudioDevice(false));
    EXPECT_NE(Current()->GetDeviceName(false).find(GetAudioDeviceString(kNotWorkingDeviceString)), String::npos);
}

TEST_F(GroupChangeTest, TheReopeningAtAGroupsEndSendsNothingOfItsOwn)
{
    SelectStackedA();
    RecordingReceiver receiver;
    EXPECT_EQ(SetIOBlockSize(1024), kNoError);
    EXPECT_FALSE(receiver.Heard("begin select"));
    EXPECT_TRUE(mMachine.IsOpen(u"A"));
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), 2);
}

TEST_F(GroupChangeTest, ARateChangeWhileAnotherScopeIsOpenBreaksItsContractAndLeavesNothingOpen)
{
    SelectStackedA();
    {
        ScSignalBeginEnd other(kDeviceChanged);
        EXPECT_THROW(SetSampleRate(48000.0f), zelcore::config::Error);
    }
    EXPECT_TRUE(mMachine.IsOpen(u"A")) << "the device was never closed";
    EXPECT_EQ(SetSampleRate(48000.0f), kNoError) << "no scope was left open";
    EXPECT_EQ(mMachine.GetOpenCount(u"A"), 2);
}

}  // namespace
}  // namespace zelaudiodevice::test
