// HTTP cookies: from Set-Cookie response fields and into request fields.

#include "urlsession/urlsession.h"

#include <string.h>
#include <strings.h>

#include "dlib/uri.h"

namespace
{
    // Turns Set-Cookie response fields into cookie records and joins such records into one Cookie
    // request field. Each field is split at semicolons: the first piece gives name and value, and
    // later pieces may replace the domain and path first derived from the URL. Whitespace is
    // trimmed around each piece, and a field without a usable name is skipped without affecting
    // the others.
    std::string Trim(const std::string& text)
    {
        size_t begin = text.find_first_not_of(" \t");
        if (begin == std::string::npos)
            return std::string();
        size_t end = text.find_last_not_of(" \t");
        return text.substr(begin, end - begin + 1);
    }

    // The default path of a cookie: the URL path up to its last "/".
    std::string DefaultPath(const char* path)
    {
        std::string p(path);
        // The query goes first, since a slash inside it would be taken for the last one:
        // "/a/b?x=/y" becomes "/a/b" and then "/a", while "/a" gives "/".
        size_t query = p.find('?');
        if (query != std::string::npos)
            p.resize(query);
        size_t slash = p.rfind('/');
        return slash == std::string::npos || slash == 0 ? std::string("/") : p.substr(0, slash);
    }

    bool ParseCookie(const std::string& line, const dmURI::Parts& uri, NSHTTPCookie* cookie)
    {
        size_t end = line.find(';');
        // Without a semicolon, end is npos and substr takes the whole line.
        std::string pair = line.substr(0, end);
        size_t equals = pair.find('=');
        if (equals == std::string::npos)
            return false;
        cookie->m_Name = Trim(pair.substr(0, equals));
        cookie->m_Value = Trim(pair.substr(equals + 1));
        if (cookie->m_Name.empty())
            return false;
        // The URL's values are only defaults; a later Domain or Path attribute overwrites them,
        // and the last usable one wins.
        cookie->m_Domain = uri.m_Hostname;
        cookie->m_Path = DefaultPath(uri.m_Path);
        while (end != std::string::npos)
        {
            size_t next = line.find(';', end + 1);
            // For "a=1; Path=/x; Secure" the first round has end 3 and next 12, so it takes 8
            // characters from position 4 and trims them to "Path=/x".
            std::string attribute = Trim(line.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1));
            size_t eq = attribute.find('=');
            // An attribute without "=", such as Secure, becomes a key with an empty value and
            // changes nothing.
            std::string key = Trim(attribute.substr(0, eq));
            std::string value = eq == std::string::npos ? std::string() : Trim(attribute.substr(eq + 1));
            // A leading dot is dropped, so ".example.com" is stored as "example.com".
            if (strcasecmp(key.c_str(), "Domain") == 0 && !value.empty())
                cookie->m_Domain = value[0] == '.' ? value.substr(1) : value;
            else if (strcasecmp(key.c_str(), "Path") == 0 && !value.empty() && value[0] == '/')
                cookie->m_Path = value;
            end = next;
        }
        return true;
    }
}

std::vector<NSHTTPCookie> NSHTTPCookie::CookiesWithResponseHeaderFields(const NSHTTPHeaderFields& fields, const std::string& url)
{
    std::vector<NSHTTPCookie> cookies;
    dmURI::Parts uri;
    if (dmURI::Parse(url.c_str(), &uri) != dmURI::RESULT_OK)
        return cookies;
    for (const auto& field : fields)
    {
        // A fresh record for each field, because a failed parse may already have written a name
        // and value.
        NSHTTPCookie cookie;
        if (strcasecmp(field.first.c_str(), "Set-Cookie") == 0 && ParseCookie(field.second, uri, &cookie))
            cookies.push_back(cookie);
    }
    return cookies;
}

NSHTTPHeaderFields NSHTTPCookie::RequestHeaderFieldsWithCookies(const std::vector<NSHTTPCookie>& cookies)
{
    NSHTTPHeaderFields fields;
    std::string text;
    // The text is empty only before the first cookie, so the separator falls between pairs and not
    // in front.
    for (const NSHTTPCookie& cookie : cookies)
        text += (text.empty() ? "" : "; ") + cookie.m_Name + "=" + cookie.m_Value;
    if (!text.empty())
        fields.push_back(std::make_pair(std::string("Cookie"), text));
    return fields;
}
