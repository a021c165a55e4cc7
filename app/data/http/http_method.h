#pragma once

#include <QString>

namespace plimor {

// The methods the service's REST API is called with.
enum class HttpMethod { Get, Post, Put, Patch, Delete };

// The method as it goes on the request line: "GET", "POST", ...
QString httpMethodName(HttpMethod method);

} // namespace plimor
