#pragma once
// Everything the messaging library offers.
#include "orrerybridge/Broker.h"
#include "orrerybridge/Export.h"
#include "orrerybridge/IOrreryClient.h"
#include "orrerybridge/SendClientRequest.h"
