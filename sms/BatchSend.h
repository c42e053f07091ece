// A batch of messages: one send per phone appended to the modem's task list,
// then an end marker. Reports reach this batch alone (each task carries its
// own), so batches on several modules never take each other's reports.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sms/SMSComm.h"

namespace quor::sms {

// One flag per phone (sent or not), then the end marker's (every earlier
// task reported). Batches queue behind each other in order; a batch's limits
// count from when its own first task begins: it gives up when no report
// arrives for `batchFirstReport` then, or afterwards for as long as one send
// may take with all its attempts plus `batchFirstReport`. Its tasks that have
// not begun are then dropped and the one under way is awaited, so what is
// reported is what was sent.
std::vector<bool> SendBatch(TSMSComm& modem, const std::vector<std::string>& phones,
                            const std::string& text, const ModemTimings& timings);

}  // namespace quor::sms
