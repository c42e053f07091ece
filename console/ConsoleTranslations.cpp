/*
 * Loads Qt's own qtbase Chinese catalogue from Qt's translations folder into the application, at
 * most once per process.
 */
#include "console/ConsoleTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "platform/log/Log.h"

namespace quor::console {

bool LoadQtChineseTranslations() {
  // Set only after a successful install, so a failed attempt is tried again on the next call and a
  // success is never installed twice.
  static bool loaded = false;
  if (loaded) return true;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return false;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* translator = new QTranslator(app);
  if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), "qtbase", "_", folder)) {
    delete translator;
    log::Notice("console", "Qt's Chinese translations are not installed in " +
                               folder.toStdString() + " (qt6-translations-l10n)");
    return false;
  }
  QCoreApplication::installTranslator(translator);
  loaded = true;
  return true;
}

}  // namespace quor::console
