/*
 * Holds the program's identity texts in one process-wide object and uses them for the start-up
 * banner and the first log entries. GetAppConfig builds the object on first use, while the banner
 * and the log reach it by name through the factory registry. CreateAppConfig must therefore be
 * registered under AppConfigTypeName before PrintBanner or StartApplicationLog asks for it, or the
 * lookup yields null.
 */
#include "appbase/AppConfig.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#include "Obrentis/base/ObrentisVersion.h"
#include "appbase/Error.h"
#include "appbase/Report.h"

namespace {

const char* const kTitle = "Generative Design - Tovrane";
const char* const kSubtitle = "   Level-Set Topology Optimization";
const char* const kCompany = "Halvorin";
const char* const kLegalNotice = "Copyright (c) Halvorin. All rights reserved.";
const char* const kApplicationId = "5B0E2C7A-93D4-4F61-A8E2-1C7D9F3B6A40";
const char* const kDomainIdentifier = "com.halvorin";

AppConfig* gAppConfig = nullptr;
std::once_flag gAppConfigOnce;

// Frees the configuration when the process ends.
struct AppConfigReaper {
  ~AppConfigReaper() {
    FreeAppConfig(gAppConfig);
    // Once the flag is spent, a later GetAppConfig returns null instead of a freed pointer.
    gAppConfig = nullptr;
  }
} gAppConfigReaper;

// Holders release the configuration through the interface, which keeps the
// process-wide instance alive.
std::shared_ptr<IAppConfig> AcquireAppConfig() {
  // The registry hands back a void pointer made from an AppConfig pointer, so it must become that
  // type again before the step to the interface; a direct cast would skip any base-class offset.
  IAppConfig* config = static_cast<IAppConfig*>(static_cast<AppConfig*>(CreateByName(AppConfigTypeName(), nullptr)));
  if (config == nullptr) return nullptr;
  return std::shared_ptr<IAppConfig>(config, [](IAppConfig* c) { c->Release(); });
}

}  // namespace

AppConfig::AppConfig() : mBuildNumber("94"), mVersion("1.3.94") {
  mFullName = std::string(kCompany) + " " + kTitle;
}

void AppConfig::Release() {}
const char* AppConfig::GetTitle() { return kTitle; }
const char* AppConfig::GetEmptyText() { return ""; }
const char* AppConfig::GetSubtitle() { return kSubtitle; }
const char* AppConfig::GetVersion() { return mVersion.c_str(); }
const char* AppConfig::GetBuildNumber() { return mBuildNumber.c_str(); }
const char* AppConfig::GetCompanyName() { return kCompany; }
const char* AppConfig::GetLegalNotice() { return kLegalNotice; }
const char* AppConfig::GetFullName() { return mFullName.c_str(); }
const char* AppConfig::GetFullName2() { return static_cast<IAppConfig*>(this)->GetFullName(); }
const char* AppConfig::GetEmptyText2() { return ""; }
const char* AppConfig::GetEmptyText3() { return ""; }
const char* AppConfig::GetEmptyText4() { return ""; }
const char* AppConfig::GetTitle2() { return static_cast<IAppConfig*>(this)->GetTitle(); }
const char* AppConfig::GetTitle3() { return static_cast<IAppConfig*>(this)->GetTitle(); }
const char* AppConfig::GetApplicationId() { return kApplicationId; }
const char* AppConfig::GetDomainIdentifier() { return kDomainIdentifier; }
const void* AppConfig::GetNothing() { return nullptr; }

// Constructs before it frees, so a constructor that throws leaves the old object in place. A
// direct call replaces the object and invalidates pointers handed out earlier.
void MakeAppConfig() {
  try {
    AppConfig* config = new AppConfig();
    FreeAppConfig(gAppConfig);
    gAppConfig = config;
  } catch (const std::exception&) {
    // The instance stays as it was.
  }
}

// Accepts null but does not reset gAppConfig, so a caller that passes the global must overwrite it
// afterwards.
void FreeAppConfig(AppConfig* config) { delete config; }

AppConfig* GetAppConfig() {
  // An exception swallowed in MakeAppConfig still counts as done for call_once: the pointer stays
  // null and later calls do not try again.
  std::call_once(gAppConfigOnce, MakeAppConfig);
  return gAppConfig;
}

void* CreateAppConfig() { return GetAppConfig(); }

const char* AppConfigTypeName() { return typeid(IAppConfig).name(); }

void PrintBanner() {
  std::shared_ptr<IAppConfig> config = AcquireAppConfig();
  tovrane::Require(config, "ERROR(1011): application configuration");
  auto line = [](const std::string& text) { std::cout << text << '\n' << std::flush; };
  line("");
  line(std::string(config->GetCompanyName()) + " " + config->GetTitle() + " " + config->GetVersion());
  line(config->GetSubtitle());
  line("");
  line("Obrentis-DM " + obrentis::GetLibraryVersion().mText);
  line("");
}

void StartApplicationLog(const std::string& logPath) {
  if (logPath.empty()) return;
  // Assigned before the configuration is fetched, so the log already exists if the check below
  // fails.
  ApplicationLog = std::make_shared<w4Log>(logPath);
  std::shared_ptr<IAppConfig> config = AcquireAppConfig();
  tovrane::Require(config, "ERROR(1012): application configuration");
  Report("info", "application", config->GetTitle(), "");
  Report("info", "version", config->GetVersion(), "");
  Report("info", "obrentis", obrentis::GetLibraryVersion().mText, "");
}
