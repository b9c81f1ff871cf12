/*
 * Reference-counts libcurl's process-wide initialisation under one mutex: the first constructor
 * runs curl_global_init, the last destructor runs curl_global_cleanup only if that init succeeded,
 * and Ok and Holders read the shared state.
 */
#include "engine/manager/curl_global.h"

#include <curl/curl.h>
#include <mutex>

namespace {

std::mutex curlMutex;
int curlHolders = 0; // curlMutex
bool curlOk = false; // curlMutex

} // namespace

TCurlGlobal::TCurlGlobal() {
  std::lock_guard lock(curlMutex);
  if (curlHolders++ == 0)
    curlOk = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
}

TCurlGlobal::~TCurlGlobal() {
  std::lock_guard lock(curlMutex);
  if (--curlHolders == 0) {
    if (curlOk)
      curl_global_cleanup();
    curlOk = false;
  }
}

bool TCurlGlobal::Ok() const {
  std::lock_guard lock(curlMutex);
  return curlOk;
}

int TCurlGlobal::Holders() {
  std::lock_guard lock(curlMutex);
  return curlHolders;
}
