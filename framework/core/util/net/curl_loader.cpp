#include "framework/core/util/net/curl_loader.h"

// The definitions below replace libcurl's own at link time; the header's type-checking
// macros would stand in the way of defining the variadic setters.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "platform/log/log.h"

namespace qx::util {
namespace {

constexpr const char* kLibrary = "libcurl.so.4";
constexpr const char* kUnavailable = "libcurl is unavailable";

using GenericFn = void (*)();

struct Api {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  void (*free)(void*);
  CURLSH* (*share_init)();
  CURLSHcode (*share_cleanup)(CURLSH*);
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  const char* (*url_strerror)(CURLUcode);
};

std::atomic<bool> g_loaded{false};

template <typename Fn>
bool Bind(void* lib, const char* name, Fn& out) {
  out = reinterpret_cast<Fn>(dlsym(lib, name));
  return out != nullptr;
}

// The function table, or null when the library cannot be opened (logged once).
const Api* Load() {
  static const Api* api = []() -> const Api* {
    void* lib = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      log::Errorf("cannot load %s: %s", kLibrary, dlerror());
      return nullptr;
    }
    static Api a;
    const bool ok =
        Bind(lib, "curl_global_init", a.global_init) && Bind(lib, "curl_easy_init", a.easy_init) &&
        Bind(lib, "curl_easy_cleanup", a.easy_cleanup) &&
        Bind(lib, "curl_easy_reset", a.easy_reset) &&
        Bind(lib, "curl_easy_perform", a.easy_perform) &&
        Bind(lib, "curl_easy_setopt", a.easy_setopt) &&
        Bind(lib, "curl_easy_getinfo", a.easy_getinfo) &&
        Bind(lib, "curl_easy_strerror", a.easy_strerror) && Bind(lib, "curl_free", a.free) &&
        Bind(lib, "curl_share_init", a.share_init) &&
        Bind(lib, "curl_share_cleanup", a.share_cleanup) &&
        Bind(lib, "curl_share_setopt", a.share_setopt) &&
        Bind(lib, "curl_slist_append", a.slist_append) &&
        Bind(lib, "curl_slist_free_all", a.slist_free_all) && Bind(lib, "curl_url", a.url) &&
        Bind(lib, "curl_url_cleanup", a.url_cleanup) && Bind(lib, "curl_url_get", a.url_get) &&
        Bind(lib, "curl_url_set", a.url_set) && Bind(lib, "curl_url_strerror", a.url_strerror);
    if (!ok) {
      log::Errorf("cannot load %s: %s", kLibrary, dlerror());
      return nullptr;  // the library stays open: other objects may already use it
    }
    g_loaded.store(true, std::memory_order_release);
    return &a;
  }();
  return api;
}

}  // namespace

bool CurlLoaded() { return g_loaded.load(std::memory_order_acquire); }

bool LoadCurl() { return Load() != nullptr; }

}  // namespace qx::util

using qx::util::Load;

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto* a = Load();
  return a ? a->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const auto* a = Load();
  return a ? a->easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* h) {
  if (const auto* a = Load()) a->easy_cleanup(h);
}

void curl_easy_reset(CURL* h) {
  if (const auto* a = Load()) a->easy_reset(h);
}

CURLcode curl_easy_perform(CURL* h) {
  const auto* a = Load();
  return a ? a->easy_perform(h) : CURLE_FAILED_INIT;
}

// The one argument after the option has the type the option's number range names; it is
// passed on as that type.
CURLcode curl_easy_setopt(CURL* h, CURLoption opt, ...) {
  const auto* a = Load();
  if (a == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, opt);
  CURLcode rc;
  if (opt < CURLOPTTYPE_OBJECTPOINT) {
    rc = a->easy_setopt(h, opt, va_arg(ap, long));
  } else if (opt < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = a->easy_setopt(h, opt, va_arg(ap, void*));
  } else if (opt < CURLOPTTYPE_OFF_T) {
    rc = a->easy_setopt(h, opt, va_arg(ap, qx::util::GenericFn));
  } else if (opt < CURLOPTTYPE_BLOB) {
    rc = a->easy_setopt(h, opt, va_arg(ap, curl_off_t));
  } else {
    rc = a->easy_setopt(h, opt, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

// Every info kind takes a pointer to where the value goes.
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  const auto* a = Load();
  if (a == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  CURLcode rc = a->easy_getinfo(h, info, va_arg(ap, void*));
  va_end(ap);
  return rc;
}

const char* curl_easy_strerror(CURLcode code) {
  const auto* a = Load();
  return a ? a->easy_strerror(code) : qx::util::kUnavailable;
}

void curl_free(void* p) {
  if (const auto* a = Load()) a->free(p);
}

CURLSH* curl_share_init() {
  const auto* a = Load();
  return a ? a->share_init() : nullptr;
}

CURLSHcode curl_share_cleanup(CURLSH* sh) {
  const auto* a = Load();
  return a ? a->share_cleanup(sh) : CURLSHE_INVALID;
}

// SHARE and UNSHARE take an int, the lock functions a function, USERDATA a pointer.
CURLSHcode curl_share_setopt(CURLSH* sh, CURLSHoption opt, ...) {
  const auto* a = Load();
  if (a == nullptr) return CURLSHE_INVALID;
  va_list ap;
  va_start(ap, opt);
  CURLSHcode rc;
  switch (opt) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      rc = a->share_setopt(sh, opt, va_arg(ap, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      rc = a->share_setopt(sh, opt, va_arg(ap, qx::util::GenericFn));
      break;
    default:
      rc = a->share_setopt(sh, opt, va_arg(ap, void*));
      break;
  }
  va_end(ap);
  return rc;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto* a = Load();
  return a ? a->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const auto* a = Load()) a->slist_free_all(list);
}

CURLU* curl_url() {
  const auto* a = Load();
  return a ? a->url() : nullptr;
}

void curl_url_cleanup(CURLU* u) {
  if (const auto* a = Load()) a->url_cleanup(u);
}

CURLUcode curl_url_get(CURLU* u, CURLUPart part, char** out, unsigned int flags) {
  const auto* a = Load();
  return a ? a->url_get(u, part, out, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* u, CURLUPart part, const char* text, unsigned int flags) {
  const auto* a = Load();
  return a ? a->url_set(u, part, text, flags) : CURLUE_BAD_HANDLE;
}

const char* curl_url_strerror(CURLUcode code) {
  const auto* a = Load();
  return a ? a->url_strerror(code) : qx::util::kUnavailable;
}

}  // extern "C"
