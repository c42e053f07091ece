/*
 * Builds the browser status page from the same JSON answers the control socket gives: Status,
 * Sessions, Phones, Sync(false) and Sms(false), each read once per page and laid out as headline
 * figures and tables. Values from those answers go through Cell or Escape before they reach the
 * HTML. A synchroniser or SMS answer without ok shows its error text in place of its table. A
 * refresh meta tag reloads the page every 5 seconds, and the page has no forms.
 */
#include "control/StatusPage.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "control/ControlRequests.h"

namespace quor::control {
namespace {

using nlohmann::json;

// Replaces the five characters that can end HTML text or an attribute value; every other byte,
// UTF-8 included, passes unchanged, so a<b becomes a&lt;b.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Strings are escaped, null shows as a dash, booleans as one of two fixed words, and numbers or
// structures as their escaped JSON text.
std::string Cell(const json& value) {
  if (value.is_string()) return Escape(value.get<std::string>());
  if (value.is_null()) return "—";
  if (value.is_boolean()) return value.get<bool>() ? "是" : "否";
  return Escape(value.dump());
}

// Shows epoch seconds in the server's local time zone as year-month-day and hours:minutes:seconds;
// a missing or non-numeric value shows the dash.
std::string TimeText(const json& seconds) {
  if (!seconds.is_number()) return "—";
  const std::time_t time = seconds.get<std::time_t>();
  std::tm local{};
  ::localtime_r(&time, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// id and label are inserted without escaping, so callers pass only fixed text or digits.
std::string Figure(const std::string& id, const std::string& label, const std::string& value) {
  return "<div class=\"fig\"><div class=\"num\" id=\"" + id + "\">" + value +
         "</div><div class=\"lbl\">" + label + "</div></div>";
}

// One row of eight cells per session, in the page's column order, with the last cell chosen by the
// phone flag; no sessions give a single row spanning all eight columns.
std::string SessionRows(const json& sessions) {
  std::string rows;
  for (const json& s : sessions) {
    rows += "<tr><td>" + Cell(s["slot"]) + "</td><td>" + Cell(s["loginId"]) + "</td><td>" +
            Cell(s["loginUserName"]) + "</td><td>" + Cell(s["dataBase"]) + "</td><td>" +
            Cell(s["computerName"]) + "</td><td>" + Cell(s["computerAddr"]) + "</td><td>" +
            Cell(s["activeTime"]) + "</td><td>" + (s["phone"].get<bool>() ? "手机" : "客户端") +
            "</td></tr>";
  }
  if (rows.empty()) rows = "<tr><td colspan=\"8\" class=\"none\">无</td></tr>";
  return rows;
}

}  // namespace

std::string StatusPageHtml(ControlRequests& requests) {
  // Every load calls these afresh, so each page view also tries a SQL login through Status.
  const json status = requests.Status();
  const json sessions = requests.Sessions();
  const json phones = requests.Phones();
  const json synchro = requests.Sync(false);
  const json sms = requests.Sms(false);

  std::size_t connections = 0;
  std::string portRows;
  // The rows are built and connections are summed for the headline figure in the same pass; an
  // empty listen address is shown as every address.
  for (const json& port : status["ports"]) {
    connections += port["connections"].get<std::size_t>();
    const std::string address = port["listenAddress"].get<std::string>();
    portRows += "<tr><td>" + Cell(port["port"]) + "</td><td>" +
                (address.empty() ? std::string("全部地址") : Escape(address)) + "</td><td>" +
                (port["listening"].get<bool>() ? "监听中" : "已关闭") + "</td><td>" +
                Cell(port["connections"]) + "</td><td>" + Cell(port["refused"]) + "</td></tr>";
  }
  const std::size_t uptime = status["uptimeSeconds"].get<std::size_t>();
  // Whole days, then the hours and minutes left over: 90061 seconds give 1 day, 1 hour and 1
  // minute.
  const std::string uptimeText = std::to_string(uptime / 86400) + "天" +
                                 std::to_string(uptime / 3600 % 24) + "小时" +
                                 std::to_string(uptime / 60 % 60) + "分";
  const json& sql = status["sqlServer"];

  std::string syncText;
  // value gives false when ok is missing, so any answer without a true ok takes the error branch.
  if (!synchro.value("ok", false)) {
    syncText = "<p>" + Cell(synchro["error"]) + "</p>";
  } else {
    const json& last = synchro["lastPass"];
    syncText = "<table><tr><th>定时同步</th><td>" + Cell(synchro["timerEnabled"]) +
               "</td></tr><tr><th>正在同步</th><td id=\"sync-running\">" +
               Cell(synchro["passRunning"]) + "</td></tr><tr><th>账套数</th><td id=\"sync-sets\">" +
               std::to_string(synchro["accountSets"].size()) +
               "</td></tr><tr><th>上次同步</th><td>" +
               (last.is_null()
                    ? std::string("尚未同步")
                    : TimeText(last["finished"]) + "（" +
                          (last["accountSetsRead"].get<bool>() ? "完成" : "未读到账套") + "）") +
               "</td></tr></table>";
  }
  std::string smsText;
  if (!sms.value("ok", false)) {
    smsText = "<p>" + Cell(sms["error"]) + "</p>";
  } else {
    // A null lastSend means nothing has been sent yet, and a fixed word is shown instead of time,
    // number and result.
    const json& last = sms["lastSend"];
    smsText = "<table><tr><th>短信猫</th><td id=\"modem\">" +
              std::string(sms["modemActive"].get<bool>() ? "工作中" : "未连接") +
              "</td></tr><tr><th>端口</th><td>" + Cell(sms["port"]) + "（" + Cell(sms["rate"]) +
              "）</td></tr><tr><th>上次发送</th><td>" +
              (last.is_null() ? std::string("无")
                              : TimeText(last["time"]) + " " + Cell(last["number"]) + " " +
                                    (last["sent"].get<bool>() ? "成功" : "失败")) +
              "</td></tr></table>";
  }

  // The product name is put into both the title and the heading through Cell, so it is escaped in
  // each place.
  std::string html =
      "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"refresh\" content=\"5\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      Cell(status["product"]) +
      " 运行状态</title><style>"
      "body{font-family:sans-serif;margin:1.5em;color:#222;background:#f6f7f9}"
      "h1{font-size:1.4em}h2{font-size:1.1em;margin-top:1.5em}"
      ".figs{display:flex;gap:1em;flex-wrap:wrap}"
      ".fig{background:#fff;border:1px solid #ddd;border-radius:6px;padding:.8em 1.2em;"
      "min-width:7em;text-align:center}"
      ".num{font-size:2em;font-weight:bold}.lbl{color:#666}"
      "table{border-collapse:collapse;background:#fff}"
      "th,td{border:1px solid #ddd;padding:.3em .7em;text-align:left}"
      "th{background:#eef1f5}.none{color:#888;text-align:center}"
      ".ok{color:#1a7f37}.bad{color:#c62828}.foot{color:#888;margin-top:2em}"
      "</style></head><body><h1>" +
      Cell(status["product"]) + " 运行状态</h1><p>版本 " + Cell(status["version"]) + " · 行业 " +
      Cell(status["edition"]) + " · 服务 " + Cell(status["service"]) + " · 已运行 " + uptimeText +
      " · SQL Server " + Cell(sql["server"]) +
      (sql["reachable"].get<bool>() ? " <span class=\"ok\">可连接</span>"
                                    : " <span class=\"bad\">无法连接</span>") +
      "</p><div class=\"figs\">" +
      Figure("online", "在线用户", std::to_string(status["onlineSessions"].get<std::size_t>())) +
      Figure("connections", "网络连接", std::to_string(connections)) +
      Figure("phones", "在线手机", std::to_string(phones["phones"].size())) +
      Figure("ports", "端口", std::to_string(status["ports"].size())) +
      "</div><h2>在线用户</h2><table><tr><th>序号</th><th>登录名</th><th>用户</th><th>账套</th>"
      "<th>计算机</th><th>地址</th><th>活动时间</th><th>类型</th></tr>" +
      SessionRows(sessions["sessions"]) +
      "</table><h2>端口</h2><table><tr><th>端口</th><th>地址</th><th>状态</th><th>连接数</th>"
      "<th>拒绝数</th></tr>" +
      (portRows.empty() ? "<tr><td colspan=\"5\" class=\"none\">无</td></tr>" : portRows) +
      "</table><h2>手机</h2><p>手机端口 " +
      (phones["listening"].get<bool>() ? Cell(phones["port"]) + " 监听中" : std::string("未启用")) +
      " · 手机账套 " + Cell(phones["mobileDataBase"]) + "</p><h2>云同步</h2>" + syncText +
      "<h2>短信</h2>" + smsText + "<p class=\"foot\">每 5 秒自动刷新 · 只读</p></body></html>";
  return html;
}

}  // namespace quor::control
