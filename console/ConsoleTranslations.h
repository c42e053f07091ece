// Qt's own texts in Chinese, as the console's are: the standard buttons of
// every message box read 是, 否, 确定 and 取消.
#pragma once

namespace quor::console {

// Installs Qt's Simplified Chinese translations into the application once;
// false (after a log line) when they are not installed on this machine.
bool LoadQtChineseTranslations();

}  // namespace quor::console
