#include "host/ServerHost.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServerPublic/ConfigKeys.h"
#include "ServerPublic/ConfigStore.h"
#include "ServerPublic/ConsoleSwitches.h"
#include "ServerPublic/ServerGlobals.h"
#include "ServerPublic/ServerVersion.h"
#include "console/ConsoleActivation.h"
#include "console/PhoneTestBuild.h"
#include "console/PrivateEngine.h"
#include "console/uMainServer.h"
#include "control/AdminHttp.h"
#include "control/ControlChannel.h"
#include "control/ControlRequests.h"
#include "host/ApplicationShell.h"
#include "host/ComServer.h"
#include "host/CommandLine.h"
#include "host/ConfigCheck.h"
#include "host/DescriptorLimit.h"
#include "host/ProgramLocation.h"
#include "host/ServiceSupervision.h"
#include "host/SettingsReload.h"
#include "host/SmsServiceHost.h"
#include "host/SocketTransportHost.h"
#include "host/StartupNames.h"
#include "host/SynchroHost.h"
#include "mobile/uDataLocalServer.h"
#include "platform/lock/NamedMutex.h"
#include "platform/log/Log.h"
#include "platform/registry/Registry.h"
#include "platform/service/ServiceRegistration.h"
#include "platform/service/ServiceStatus.h"
#include "platform/service/SystemdSockets.h"
#include "platform/ui/MessageBoxes.h"
#include "transport/PortSettings.h"

namespace quor::host {
namespace {

namespace fs = std::filesystem;

void Log(const std::string& line) {
  log::Notice("host", line);
}

void LogError(const std::string& line) {
  log::Error("host", line);
}

// The bare icon file name, looked up in the current folder as it always was.
std::optional<fs::path> IconFileFor(const std::string& fileName) {
  fs::path icon = fs::path(fileName).replace_extension(".ico");
  std::error_code error;
  if (fs::is_regular_file(icon, error)) return icon;
  return std::nullopt;
}

// Every start registers the classes again, so a moved program still serves
// them; without rights to the registry file the server runs all the same.
void RegisterComClassesQuietly(const std::string& programPath) {
  try {
    UpdateComRegistration(true, programPath);
  } catch (const std::exception& error) {
    log::Warning("host", "COM class registration skipped: " + std::string(error.what()));
  }
}

int RegisterServerAndExit(const CommandLine& commandLine, const std::string& programPath) {
  try {
    UpdateComRegistration(!commandLine.unregServer, programPath);
    return 0;
  } catch (const std::exception& error) {
    LogError(std::string(commandLine.unregServer ? "-UnregServer" : "-RegServer") +
             " failed: " + error.what());
    return kExitFailure;
  }
}

// The console's service menu command, offered on the command line too, since a
// Linux machine is often run without a desktop.
int UpdateServiceAndExit(const CommandLine& commandLine, const std::string& programPath) {
  try {
    if (commandLine.removeService) {
      service::RemoveService(ServiceName());
      Log("removed the service " + service::UnitName(ServiceName()));
    } else {
      service::InstallService({ServiceName(), ProductTitle(), programPath});
      Log("installed and enabled the service " + service::UnitName(ServiceName()));
    }
    return 0;
  } catch (const std::exception& error) {
    LogError(std::string(commandLine.removeService ? "--remove-service" : "--install-service") +
             " failed: " + error.what());
    return kExitFailure;
  }
}

// The console window reads the command timeout of new modules and the policy
// switches while it is created, before any client can connect.
void LogRunTimeSettings() {
  Log("run-time settings loaded: command timeout " + std::to_string(CommandTimeoutSeconds()) +
      " s, one login per user " + (UserLoginIdentic() ? "on" : "off"));
}

console::MainFormEnvironment ConsoleEnvironment(console::TSocketForm* socketForm) {
  console::MainFormEnvironment environment;
  environment.socketForm = socketForm;
  const std::string programPath = Startup().programPath;
  environment.installService = [programPath] {
    service::InstallService({ServiceName(), ProductTitle(), programPath});
  };
  environment.removeService = [] { service::RemoveService(ServiceName()); };
  console::AddWebPublishingTools(environment, std::make_shared<console::WebPublishing>());
  // The console's creation arms the scheduled power-off through these tools
  // when AutoShutDown is "True", in both run modes.
  console::AddAutoShutDownTools(environment);
  return environment;
}

// The hooks of the engine tools' phone settings dialog: its synchronisation
// switches and manual run go to the synchroniser, its account set to the
// phone back end.
console::EngineToolsHooks EngineHooks(SynchroHost& synchro,
                                      mobile::TDataLocalServer& mobileServer) {
  console::EngineToolsHooks hooks;
  hooks.synchro = synchro.DialogHooks();
  hooks.useMobileDataBase = [&mobileServer](const std::string& database) {
    mobileServer.SetMobileDatabase(database);
    return mobileServer.MobileDatabaseConnected();
  };
  return hooks;
}

// The engine buttons follow the engine while the window lives; the listener
// is dropped before the window goes, since the window's end stops the engine.
class EngineButtonsBinding {
 public:
  EngineButtonsBinding(console::EngineTools& tools, console::TfrmMainForm& mainForm)
      : tools_(tools) {
    tools_.Engine().SetStateListener([&mainForm] { mainForm.UpdateEngineButtons(); });
  }
  ~EngineButtonsBinding() { tools_.Engine().SetStateListener({}); }
  EngineButtonsBinding(const EngineButtonsBinding&) = delete;
  EngineButtonsBinding& operator=(const EngineButtonsBinding&) = delete;

 private:
  console::EngineTools& tools_;
};

// Without a notification area a hidden window could never be reached again,
// so on such a desktop the console shows itself at start.
void ShowConsoleWhereNoTray(console::TfrmMainForm& mainForm, bool headless) {
  if (!headless && !mainForm.HasTrayIcon()) mainForm.show();
}

std::string StartLine(const char* mode) {
  return ProductTitle() + " [" + Vocation() + "] " + kServerVersion + " running in " + mode +
         " mode, pid " + std::to_string(::getpid());
}

// A bad settings file must stop the start: running on the defaults would
// connect to the wrong SQL Server or listen on a port nobody configured.
// A missing file is a first start and runs on the defaults.
std::optional<std::string> SettingsProblem() {
  if (std::optional<std::string> problem = IniFile(ConfigFilePath()).Problem()) return problem;
  try {
    const registry::Registry store;
    store.Check();
    transport::LoadAllPortSettings(store);
  } catch (const registry::RegistryError& error) {
    return std::string(error.what());
  }
  return std::nullopt;
}

// The phone port for the service's status line; empty when phones are off.
std::string PhonePortText() {
  if (!IsTrue(ReadConfig(configkey::kStartMobileApp, "False"))) return {};
  return ReadConfig(configkey::kMobilePort, "212");
}

// The installed server keeps its settings in one folder and its data in
// another; run from the build tree both are the program's folder.
void ApplyFolders(const CommandLine& commandLine, StartupValues& values) {
  if (!commandLine.stateDir.empty()) {
    std::string folder = fs::absolute(commandLine.stateDir).lexically_normal().string();
    if (folder.back() != '/') folder += '/';
    values.programFolder = folder;
    const char* registryFile = std::getenv("QUOR_REGISTRY_FILE");
    if (registryFile == nullptr || *registryFile == '\0') {
      ::setenv("QUOR_REGISTRY_FILE", (folder + "registry.reg").c_str(), 1);
    }
  }
  if (!commandLine.configDir.empty()) {
    SetConfigFilePath(fs::absolute(commandLine.configDir) / values.configFileName);
  }
}

bool SettingsUsable() {
  if (const std::optional<std::string> problem = SettingsProblem()) {
    LogError("start-up failed: " + *problem);
    return false;
  }
  return true;
}

// The operator's control socket; a server without one still serves clients.
std::unique_ptr<control::ControlChannel> OpenControlChannel(control::ControlRequests& requests) {
  try {
    return std::make_unique<control::ControlChannel>(control::ControlSocketPath(ServiceName()),
                                                     requests);
  } catch (const std::exception& error) {
    log::Warning("host", std::string("no control socket: ") + error.what());
    return nullptr;
  }
}

// The HTTP listener of AdminListen; a setting it cannot use is reported and
// the server runs without it.
std::unique_ptr<control::AdminHttp> OpenAdminListener(control::ControlRequests& requests) {
  const std::string listen = ReadConfig(configkey::kAdminListen, "");
  if (listen.empty()) return nullptr;
  const std::optional<control::AdminAddress> address = control::ParseAdminListen(listen);
  if (!address) {
    LogError("AdminListen \"" + listen + "\" is no address:port; no admin listener");
    return nullptr;
  }
  try {
    return std::make_unique<control::AdminHttp>(*address, ReadConfig(configkey::kAdminToken, ""),
                                                requests);
  } catch (const std::exception& error) {
    LogError(std::string("no admin listener: ") + error.what());
    return nullptr;
  }
}

control::ControlSources ControlSourcesFor(transport::SocketPortList* ports,
                                          mobile::TDataLocalServer& phones, SynchroHost& synchro,
                                          SmsServiceHost& sms, console::EngineTools& engine,
                                          console::TfrmMainForm& mainForm, SettingsReload& reload) {
  control::ControlSources sources;
  sources.ports = ports;
  sources.phones = &phones;
  sources.synchro = synchro.Synchroniser();
  sources.sms = sms.Service();
  sources.engine = &engine.Engine();
  sources.console = &mainForm;
  sources.reload = [&reload] { return reload.Reload(); };
  return sources;
}

int RunEventLoop(ApplicationShell& shell) {
  int status = shell.Run();
  if (int number = shell.ReceivedSignal()) {
    Log(ProductTitle() + " stopped by " + (number == SIGTERM ? "SIGTERM" : "SIGINT"));
  }
  return status;
}

int RunServiceMode(int& argc, char** argv, const std::optional<fs::path>& iconFile) {
  // systemd starts the unit's process the way the service control manager
  // did: only the process that systemd launched for an installed unit that is
  // not running elsewhere carries on; anything else ends here without a word.
  const std::optional<service::UnitState> unit = service::QueryUnit(ServiceName());
  if (service::StatusOf(unit, ::getpid()) != 0 || !service::IsUnitMainProcess(unit, ::getpid())) {
    return 0;
  }

  if (!SettingsUsable()) return kExitFailure;
  ApplicationShell shell(argc, argv, /*headless=*/true, iconFile);
  RegisterComClassesQuietly(Startup().programPath);
  // systemd's start of the unit is the service's start, which opens the
  // ports; the stop (SIGTERM) ends the loop and the ports close as the
  // process ends.
  SocketTransportHost sockets;
  console::TSocketForm socketForm(sockets.Ports(), sockets.ConnectionRows());
  console::TSocketService socketService(ServiceName(), ProductTitle(), socketForm);
  mobile::TDataLocalServer mobileServer;
  SmsServiceHost smsService;
  SynchroHost synchro;
  console::EngineTools engineTools(EngineHooks(synchro, mobileServer));
  console::MainFormEnvironment environment = ConsoleEnvironment(&socketForm);
  synchro.AddTo(environment);
  engineTools.AddTo(environment);
  smsService.AddTo(environment);
  console::AddPhoneTestBuild(environment, mobileServer, ProgramFolder());
  console::TfrmMainForm mainForm(std::move(environment));
  EngineButtonsBinding engineButtons(engineTools, mainForm);
  LogRunTimeSettings();
  // Only now may a client connect: its module takes the command timeout and
  // its login the one-login rule from the settings just loaded. The window
  // opens the ports on its thread once the loop runs; the start line follows.
  // A service that serves no client port has failed: it ends with a failure
  // status so that systemd's restart policy acts, instead of looking healthy.
  SettingsReload reload;
  shell.OnHangUp([&reload] { reload.Reload(); });
  control::ControlRequests controlRequests(ControlSourcesFor(
      &sockets.Ports(), mobileServer, synchro, smsService, engineTools, mainForm, reload));
  const std::unique_ptr<control::ControlChannel> controlChannel =
      OpenControlChannel(controlRequests);
  const std::unique_ptr<control::AdminHttp> adminListener = OpenAdminListener(controlRequests);
  ServiceSupervision supervision(sockets.Ports(), PhonePortText());
  socketService.Start([&supervision](std::size_t listening) {
    if (listening == 0) {
      LogError("no client port could be opened; the service ends");
      QCoreApplication::exit(kExitFailure);
      return;
    }
    supervision.Ready();
    Log(StartLine("service"));
  });
  const int status = RunEventLoop(shell);
  service::NotifySystemd("STOPPING=1");
  socketService.Stop();
  return status;
}

int RunDesktopMode(int& argc, char** argv, const std::string& fileName,
                   const std::optional<fs::path>& iconFile) {
  // Held until the process ends; the console window takes it over once it
  // exists and gives it up when it is destroyed.
  lock::NamedMutex instance(DesktopMutexName(fileName));
  if (instance.AlreadyExisted()) {
    ApplicationShell shell(argc, argv, !HasDisplay(), iconFile);
    // The running copy's window comes forward instead of staying out of reach.
    if (console::AskRunningCopyToShow(console::ActivationSocketPath(DesktopMutexName(fileName)))) {
      Log("already running: the running copy brought its window forward");
      return kExitAlreadyRunning;
    }
    ui::ActiveMessageBoxes()->Show("你已经启动了服务程序,不能在同一台机器上再次启动本程序。",
                                   "瓦拓网络服务器", ui::MessageIcon::Warning);
    return kExitAlreadyRunning;
  }

  if (!SettingsUsable()) return kExitFailure;
  const bool headless = !HasDisplay();
  ApplicationShell shell(argc, argv, headless, iconFile);
  RegisterComClassesQuietly(Startup().programPath);
  // Declared before the console window, which refers to the socket window,
  // so they go after it; they are made after it, in start-up order.
  std::optional<SocketTransportHost> sockets;
  std::optional<console::TSocketForm> socketForm;
  std::optional<lock::NamedMutex> socketServer;
  mobile::TDataLocalServer mobileServer;
  SmsServiceHost smsService;
  SynchroHost synchro;
  console::EngineTools engineTools(EngineHooks(synchro, mobileServer));
  console::MainFormEnvironment environment = ConsoleEnvironment(nullptr);
  synchro.AddTo(environment);
  engineTools.AddTo(environment);
  smsService.AddTo(environment);
  console::AddPhoneTestBuild(environment, mobileServer, ProgramFolder());
  console::TfrmMainForm mainForm(std::move(environment));
  EngineButtonsBinding engineButtons(engineTools, mainForm);
  // A second start brings this window forward; a headless copy has none to show.
  std::optional<console::ActivationListener> activation;
  if (!headless) {
    activation.emplace(console::ActivationSocketPath(DesktopMutexName(fileName)),
                       [&mainForm] { mainForm.BringForward(); });
  }
  LogRunTimeSettings();

  if (service::ServiceStatus(ServiceName()) < 1) {
    sockets.emplace();
    socketForm.emplace(sockets->Ports(), sockets->ConnectionRows());
    mainForm.SetSocketForm(&*socketForm);
    socketServer.emplace(lock::kSocketServerMutex);
    // Only the copy that created "SCKTSRVR" listens; another holder (a second
    // server on this machine) keeps the ports.
    if (!socketServer->AlreadyExisted()) {
      socketForm->Initialise(/*fromService=*/false);
      // Each port that failed was reported; with none left clients would only
      // be refused, so the program ends.
      if (socketForm->ListeningPorts() == 0) {
        LogError("no client port could be opened; the program ends");
        return kExitFailure;
      }
    } else {
      Log("socket ports left to the process that holds " + std::string(lock::kSocketServerMutex));
    }
  }
  SettingsReload reload;
  shell.OnHangUp([&reload] { reload.Reload(); });
  control::ControlRequests controlRequests(ControlSourcesFor(sockets ? &sockets->Ports() : nullptr,
                                                             mobileServer, synchro, smsService,
                                                             engineTools, mainForm, reload));
  const std::unique_ptr<control::ControlChannel> controlChannel =
      OpenControlChannel(controlRequests);
  const std::unique_ptr<control::AdminHttp> adminListener = OpenAdminListener(controlRequests);
  ShowConsoleWhereNoTray(mainForm, headless);
  Log(StartLine("desktop"));
  return RunEventLoop(shell);
}

}  // namespace

int RunServer(int argc, char* argv[]) {
  // The configuration cache is created on its first use, from any thread. No
  // key may be read before SetStartup below: the file's name comes from the
  // program's name, and a read before that would cache the caller's default.
  const ProgramLocation program = LocateProgram(argc > 0 && argv[0] ? argv[0] : "");
  const std::optional<fs::path> iconFile = IconFileFor(program.fileName);

  std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
  const CommandLine commandLine = ParseCommandLine(arguments);
  std::optional<StartupValues> values = StartupValuesFor(program, commandLine);
  if (!values) return 0;
  if (!commandLine.unknown.empty()) {
    std::string refused;
    for (const std::string& argument : commandLine.unknown) refused += " \"" + argument + "\"";
    std::fprintf(stderr, "%s: argument not understood:%s\n\n%s", program.fileName.c_str(),
                 refused.c_str(), UsageText(program.fileName).c_str());
    return kExitFailure;
  }
  ApplyFolders(commandLine, *values);
  SetStartup(*values);

  if (commandLine.help) {
    std::fputs(UsageText(program.fileName).c_str(), stdout);
    return 0;
  }
  if (commandLine.version) {
    std::printf("%s %s %s\n", ProductTitle().c_str(), Vocation().c_str(), kServerVersion);
    return 0;
  }
  if (commandLine.regServer || commandLine.unregServer) {
    return RegisterServerAndExit(commandLine, program.path);
  }
  if (commandLine.installService || commandLine.removeService) {
    return UpdateServiceAndExit(commandLine, program.path);
  }
  if (commandLine.checkConfig) return CheckConfiguration(std::cout);
  // Raised before the ports and modules below take their descriptors.
  if (const std::string failure = DescribeFailure(RaiseDescriptorLimit()); !failure.empty()) {
    Log(failure);
  }
  if (commandLine.service) return RunServiceMode(argc, argv, iconFile);
  return RunDesktopMode(argc, argv, program.fileName, iconFile);
}

}  // namespace quor::host
