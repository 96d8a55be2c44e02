// Everything a host includes.
#pragma once

#include "zelaudiodevice/AudioDeviceAccessor.h"
#include "zelaudiodevice/AudioDeviceClassAccessor.h"
#include "zelaudiodevice/AudioDeviceMgr.h"
#include "zelaudiodevice/AudioDeviceStream.h"
#include "zelaudiodevice/AudioDeviceTests.h"
#include "zelaudiodevice/AudioFileWriter.h"
#include "zelaudiodevice/ChannelMap.h"
#include "zelaudiodevice/CoreAudioSupport.h"
#include "zelaudiodevice/DevicePort.h"
#include "zelaudiodevice/ErrorCode.h"
#include "zelaudiodevice/Messages.h"
