// Requests to the configuration manager and the registration of this instance.
#include "framework/modules/configs/client/manager_client.h"

#include "framework/core/api/client_factory.h"
#include "framework/core/errors/errors.h"
#include "framework/core/global/registry.h"
#include "framework/core/util/net/url.h"
#include "framework/core/util/strings.h"
#include "framework/core/util/time.h"
#include "framework/core/util/version.h"
#include "framework/modules/configs/client/marker.h"
#include "framework/modules/configs/client/mask.h"
#include "framework/modules/configs/common/register.h"
#include "framework/modules/configs/common/tokens.h"
#include "platform/base/trim.h"
#include "platform/format/format.h"
#include "platform/log/log.h"

namespace qx::configs::client {

const Error kErrNoManager = NewError("no config manager was found");
const Error kErrUnauthorized = NewError("unauthorized config manager registration");
const Error kErrNoBootstrapToken = NewError("managed bootstrap access token is missing");

namespace {

constexpr std::string_view kRegisterPath = "/instance/_register";
constexpr size_t kLoggedBodyLimit = 256;

// The server entry joined with the request path ("http://h:1/base/" + "/x" gives
// "http://h:1/base/x"); an entry that is no http or https URL cannot be joined.
Result<std::string> JoinServer(std::string_view server, std::string_view path) {
  QX_ASSIGN_OR_RETURN(util::URLParts parts, util::ParseURL(server));
  if (parts.scheme != "http" && parts.scheme != "https") {
    return errors::Errorf("invalid config manager address %q: only http and https are supported",
                          util::MaskURLUserInfo(server));
  }
  std::string url(server);
  while (!url.empty() && url.back() == '/') url.pop_back();
  if (!path.empty() && path.front() != '/') url.push_back('/');
  url.append(path);
  return url;
}

// An error whose text has the user information of its URLs masked; the cause chain, which
// carries the unmasked text, is dropped on purpose.
Error Masked(const Error& err) {
  if (!err) return err;
  std::string text = util::MaskURLUserInfo(err.Message());
  return text == err.Message() ? err : errors::New(std::move(text));
}

std::string LoggedBody(std::string_view body) {
  std::string_view trimmed = TrimSpaces(body);
  if (trimmed.size() <= kLoggedBodyLimit) return std::string(trimmed);
  return std::string(trimmed.substr(0, kLoggedBodyLimit)) + "...(truncated)";
}

}  // namespace

bool OffersAccessToken(std::string_view version) {
  std::string_view v = TrimSpaces(version);
  if (v.empty()) return true;
  for (std::string_view mark : {"SNAPSHOT", "snapshot", "dev", "DEV"}) {
    if (v.find(mark) != std::string_view::npos) return true;
  }
  Result<util::Version> parsed = util::ParseSemantic(v);
  if (!parsed) parsed = util::ParseGeneric(v);
  if (!parsed) return true;
  Result<int> cmp = parsed->Compare("1.30.4");
  if (!cmp) return true;
  return *cmp > 0;
}

ManagerClient::ManagerClient(env::EnvPtr env, model::HostSources host)
    : env_(std::move(env)), host_(std::move(host)) {}

Result<util::HTTPClient*> ManagerClient::ManagerHTTPClient() {
  std::call_once(http_once_, [this] {
    ::qx::config::HTTPClientConfig cfg =
        ::qx::config::GetHTTPClientConfig(*env_->GetSystemConfig(), "configs");
    try {
      Result<std::unique_ptr<util::HTTPClient>> made = api::NewHTTPClient(&cfg);
      if (made) {
        http_ = std::move(*made);
      } else {
        http_error_ = made.error();
      }
    } catch (const Panic& p) {
      http_error_ = p.cause() ? p.cause() : errors::New(p.message());
    }
    if (http_error_) {
      http_error_ = errors::Wrapf(http_error_, "cannot build the config manager's http client");
      log::Errorf("%v", http_error_);
    }
  });
  if (http_error_) return http_error_;
  return http_.get();
}

Error ManagerClient::Authenticate(util::Request& request) {
  std::shared_ptr<const ::qx::config::SystemConfig> sys = env_->GetSystemConfig();
  const ::qx::config::ManagerConfig& manager = sys->configs.manager;
  if (std::string token = manager.access_token.Get(); !token.empty()) {
    request.AddHeader("X-API-TOKEN", std::move(token));
    return {};
  }
  QX_ASSIGN_OR_RETURN(std::string bearer, common::LoadTokenFromKeystore(common::kManagerTokenKey));
  if (!bearer.empty()) {
    request.AddHeader("Authorization", "Bearer " + bearer);
    return {};
  }
  if (!manager.basic_auth.username.empty()) {
    request.SetBasicAuth(manager.basic_auth.username, manager.basic_auth.password.Get());
  }
  return {};
}

Result<ManagerAnswer> ManagerClient::DoManagerRequest(util::Request request) {
  request.Method = "POST";
  request.ContentType = "application/json";
  request.FollowRedirects = false;
  QX_RETURN_IF_ERROR(Authenticate(request));
  util::HTTPClient* http = nullptr;
  if (env_->GetSystemConfig()->configs.managed) {
    QX_ASSIGN_OR_RETURN(http, ManagerHTTPClient());
  }
  std::shared_ptr<const ::qx::config::SystemConfig> sys = env_->GetSystemConfig();
  Error last = kErrNoManager;
  for (const std::string& server : sys->configs.servers) {
    Result<std::string> url = JoinServer(server, request.Path);
    if (!url) {
      last = url.error();
      continue;
    }
    request.Url = std::move(*url);
    ManagerAnswer answer{.server = server};
    Error err = util::ExecuteRequestWithCatchFlag(http, request, &answer.result, false);
    if (!err) return answer;
    log::Debugf("config manager %v did not answer: %v", util::MaskURLUserInfo(server),
                util::MaskURLUserInfo(err.Message()));
    last = err;
  }
  return last;
}

bool ManagerClient::ClaimReRegisterSlot() {
  std::lock_guard<std::mutex> lock(slot_mu_);
  runtime::Time now = runtime::Now();
  if (slot_claimed_ && now - last_reregister_ < kReRegisterPause) return false;
  slot_claimed_ = true;
  last_reregister_ = now;
  return true;
}

void ManagerClient::SetManagerAccessToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(config_mu_);
  ::qx::config::SystemConfig sys = *env_->GetSystemConfig();
  sys.configs.manager.access_token = conftree::SecretString(token);
  env_->SetSystemConfig(std::move(sys));
}

Result<std::string> ManagerClient::ResolveBootstrapToken() {
  QX_ASSIGN_OR_RETURN(std::string token, common::LoadTokenFromKeystore(common::kBootstrapTokenKey));
  if (token.empty()) {
    token = std::string(TrimSpaces(env_->GetSystemConfig()->configs.manager.access_token.Get()));
  }
  if (token.empty()) {
    QX_ASSIGN_OR_RETURN(token, common::LoadTokenFromKeystore(common::kManagerTokenKey));
  }
  if (token.empty()) return kErrNoBootstrapToken;
  return token;
}

Error ManagerClient::BootstrapRecovery() {
  global::Register(kManagedSuccessKey, false);
  const std::string node_id = env_->GetSystemConfig()->node.id;
  if (!TrimSpaces(node_id).empty()) {
    // The marker only spares a later start the registration; one that cannot be deleted
    // must not keep this instance from registering again now.
    if (Error err = DeleteMarker(node_id)) {
      log::Warnf("cannot clear the registration marker of instance %v: %v", node_id, err);
    }
  }
  Result<std::string> token = ResolveBootstrapToken();
  if (token) {
    SetManagerAccessToken(*token);
  } else {
    log::Debugf("no bootstrap token configured (admission-mode server?): %v", token.error());
  }
  return ConnectToManager();
}

Error ManagerClient::ConnectToManager() {
  std::shared_ptr<const ::qx::config::SystemConfig> sys = env_->GetSystemConfig();
  const ::qx::config::ConfigsConfig& cfg = sys->configs;
  if (!cfg.managed) return {};
  if (cfg.servers.empty()) return kErrNoManager;

  if (!cfg.always_register_after_restart && MarkerExists(sys->node.id)) {
    log::Infof("skip config manager registration for instance %v: local registration marker exists",
               sys->node.id);
    global::Register(kManagedSuccessKey, true);
    return {};
  }

  common::InstanceRegisterRequest body{.client = model::GetInstanceInfo(*env_, host_)};
  const std::string& id = body.client.Base.ID;
  log::Infof("start config manager registration for instance %v against %d server(s)", id,
             cfg.servers.size());

  const env::Application& app = body.client.Application;
  if (!app.name.empty() && OffersAccessToken(app.version.number)) {
    QX_ASSIGN_OR_RETURN(std::string own,
                        common::EnsureTokenInKeystore(common::kInstanceAccessTokenKey));
    std::string_view shown = TrimSpaces(app.name);
    body.access_token = common::RegisterToken{
        .name = format::Sprintf("%s access token", id),
        .description = format::Sprintf("Console to %s access token for instance %s",
                                       shown.empty() ? std::string_view("instance") : shown, id),
        .value = std::move(own)};
  }

  util::Request req;
  req.Path = std::string(kRegisterPath);
  req.Body = body.ToJSON();
  if (std::string enrollment = cfg.enrollment_token.Get(); !enrollment.empty()) {
    req.AddHeader("X-Enrollment-Token", std::move(enrollment));
  }
  Result<ManagerAnswer> sent = DoManagerRequest(std::move(req));
  if (!sent) {
    Error err = Masked(sent.error());
    log::Errorf("config manager registration request failed for instance %v via %v: %v", id,
                util::MaskURLUserInfo(util::JoinArray(cfg.servers, ", ")), err);
    return err;
  }
  const ManagerAnswer& answer = *sent;
  const std::string server = util::MaskURLUserInfo(answer.server);
  const int status = answer.result.StatusCode;
  const std::string& text = answer.result.Body;

  const bool accepted =
      status == 200 || (status == 409 && text.find("exists") != std::string::npos);
  if (!accepted) {
    if (status == 401) {
      if (ClaimReRegisterSlot()) return BootstrapRecovery();
      return kErrUnauthorized;
    }
    log::Warnf("config manager registration failed for instance %v via %v: status=%d, body=%s", id,
               server, status, LoggedBody(text));
    return errors::Errorf("failed to register to config manager: status=%d, body=%s", status,
                          TrimSpaces(text));
  }

  Result<common::RegisterResponse> reply = common::RegisterResponse::FromJSON(text);
  if (!reply) {
    // Only an answer that says so approves this instance.
    log::Warnf("instance %v: unreadable registration answer from %v: %v", id, server,
               reply.error());
    return errors::Wrapf(reply.error(), "unreadable config manager registration answer");
  }
  if (!reply->manager_token.empty()) {
    if (Error err = common::SaveTokenToKeystore(common::kManagerTokenKey, reply->manager_token)) {
      log::Debugf("cannot keep the manager token in the keystore: %v", err);
    }
    SetManagerAccessToken(std::string(TrimSpaces(reply->manager_token)));
    log::Infof("received manager token from config manager");
  }
  if (!reply->approved) {
    log::Warnf("instance %v registered as PENDING on %v - waiting for admin approval", id, server);
    return {};
  }
  for (const PostRegisterHook& hook : post_register_hooks) {
    if (hook) QX_RETURN_IF_ERROR(hook(answer));
  }
  log::Infof("config manager registration succeeded for instance %v via %v: status=%d", id, server,
             status);
  if (Error err = StoreMarker(sys->node.id, util::Time(runtime::WallNow()).String())) {
    log::Debugf("registration marker of instance %v not stored: %v", sys->node.id, err);
  }
  global::Register(kManagedSuccessKey, true);
  return {};
}

}  // namespace qx::configs::client
