// The mesh library: everything the relay, the reactor and the send tool share.
#pragma once

#include "command.h"
#include "frame.h"
#include "hivo_log.h"
#include "payloads.h"
#include "unique_fd.h"
