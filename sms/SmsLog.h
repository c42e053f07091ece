// The SMS gateway's lines for the operator, through the server's logger
// (the journal under systemd).
#pragma once

#include <string>

#include "platform/log/Log.h"

namespace quor::sms {

inline void LogSms(const std::string& line) {
  quor::log::Warning("SMS", line);
}

inline void NoteSms(const std::string& line) {
  quor::log::Notice("SMS", line);
}

}  // namespace quor::sms
