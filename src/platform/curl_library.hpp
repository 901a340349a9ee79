#pragma once
// libcurl, opened the first time a request needs it rather than when the
// program starts. Most console commands never speak HTTP themselves (git
// does its own transfers), and linking libcurl would make every run load it
// and the two dozen libraries behind it (TLS, Kerberos, LDAP, compression).
// The functions are looked up by name from the installed libcurl.so.4; the
// types come from libcurl's own header.

#include <curl/curl.h>

#include <expected>
#include <string>

namespace quenvar::platform {

struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_reset) easy_reset = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
};

// The library, opened and globally initialised once per process; from then
// on the same table for every caller and thread. A library that cannot be
// opened, or that lacks one of the functions, is a Spanish sentence (the
// same one on every later call).
std::expected<const CurlLibrary*, std::string> curl_library();

// Whether libcurl is in the process already (opened here or by anything
// else); loading nothing to find out.
bool curl_library_loaded();

}  // namespace quenvar::platform
