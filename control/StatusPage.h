// The status page of the HTTP listener: the server at a glance for an
// operator's browser, in Chinese, refreshing itself every five seconds, with
// no script and no asset from elsewhere. Its figures are the control
// socket's answers, so the page and quorctl agree.
#pragma once

#include <string>

namespace quor::control {

class ControlRequests;

std::string StatusPageHtml(ControlRequests& requests);

}  // namespace quor::control
