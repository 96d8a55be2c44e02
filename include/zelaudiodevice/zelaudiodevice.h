// Everything a host includes.
#pragma once

#include "zelaudiodevice/AudioDeviceStream.h"
#include "zelaudiodevice/AudioFileWriter.h"
#include "zelaudiodevice/ChannelMap.h"
#include "zelaudiodevice/ErrorCode.h"
