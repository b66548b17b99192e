#pragma once
// Everything tessel exports.
#include "tessel/Configuration.h"
#include "tessel/Constants.h"
#include "tessel/Export.h"
#include "tessel/HTTPTypes.h"
#include "tessel/Response.h"
#include "tessel/URL.h"
#include "tessel/http/HTTPUtils.h"
#include "tessel/http/RequestProcessor.h"
