#pragma once
// The application's identity (title, version, maker) and the two start-up
// operations that use it: the banner and the opening of the event log.
#include <string>

#include "appbase/Factory.h"

class IAppConfig {
 public:
  virtual void Release() = 0;
  virtual const char* GetTitle() = 0;
  virtual const char* GetEmptyText() = 0;
  virtual const char* GetSubtitle() = 0;
  virtual const char* GetVersion() = 0;
  virtual const char* GetBuildNumber() = 0;
  virtual const char* GetCompanyName() = 0;
  virtual const char* GetLegalNotice() = 0;
  virtual const char* GetFullName() = 0;
  virtual const char* GetFullName2() = 0;
  virtual const char* GetEmptyText2() = 0;
  virtual const char* GetEmptyText3() = 0;
  virtual const char* GetEmptyText4() = 0;
  virtual const char* GetTitle2() = 0;
  virtual const char* GetTitle3() = 0;
  virtual const char* GetApplicationId() = 0;
  virtual const char* GetDomainIdentifier() = 0;
  virtual const void* GetNothing() = 0;

 protected:
  ~IAppConfig() = default;
};

class AppConfig : public IAppConfig, public Factory::Interface {
 public:
  AppConfig();
  virtual ~AppConfig() = default;

  void Release() override;
  const char* GetTitle() override;
  const char* GetEmptyText() override;
  const char* GetSubtitle() override;
  const char* GetVersion() override;
  const char* GetBuildNumber() override;
  const char* GetCompanyName() override;
  const char* GetLegalNotice() override;
  const char* GetFullName() override;
  const char* GetFullName2() override;
  const char* GetEmptyText2() override;
  const char* GetEmptyText3() override;
  const char* GetEmptyText4() override;
  const char* GetTitle2() override;
  const char* GetTitle3() override;
  const char* GetApplicationId() override;
  const char* GetDomainIdentifier() override;
  const void* GetNothing() override;

 private:
  std::string mBuildNumber;
  std::string mVersion;
  std::string mFullName;
};

// The process-wide configuration, created on first use.
AppConfig* GetAppConfig();
void MakeAppConfig();
void FreeAppConfig(AppConfig* config);
// Factory function registered under the type name of IAppConfig.
void* CreateAppConfig();
// The registry key of the configuration: the run-time type name of IAppConfig.
const char* AppConfigTypeName();

void PrintBanner();
void StartApplicationLog(const std::string& logPath);
