#include "base/paths.h"

std::string cleanPath(std::string_view p) {
    if (p.empty()) return ".";
    const bool rooted = p.front() == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view e = p.substr(i, j - i);
        i = j + 1;
        if (e.empty() || e == ".") continue;
        if (e == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!rooted)
                parts.push_back(e);
            continue;
        }
        parts.push_back(e);
    }
    std::string out;
    if (rooted) out.push_back('/');
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out.push_back('/');
        out.append(parts[k]);
    }
    return out.empty() ? "." : out;
}

std::string joinPath(std::string_view dir, std::string_view rel) {
    if (dir.empty()) return cleanPath(rel);
    std::string s(dir);
    s.push_back('/');
    s.append(rel);
    return cleanPath(s);
}

std::string cleanRelative(std::string_view rel) {
    if (rel.empty() || isAbsolutePath(rel)) return {};
    std::string c = cleanPath(rel);
    if (c == "." || c == ".." || c.starts_with("../")) return {};
    return c;
}

bool isAbsolutePath(std::string_view p) {
    return !p.empty() && p.front() == '/';
}

std::string parentDir(std::string_view p) {
    std::string c = cleanPath(p);
    auto k = c.rfind('/');
    if (k == std::string::npos) return ".";
    if (k == 0) return "/";
    return c.substr(0, k);
}

std::string baseName(std::string_view p) {
    if (p.empty()) return ".";
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    if (p == "/") return "/";
    auto k = p.rfind('/');
    return std::string(k == std::string_view::npos ? p : p.substr(k + 1));
}

std::vector<std::string> splitPath(std::string_view p) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        if (j > i) out.emplace_back(p.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool isWithin(std::string_view dir, std::string_view path) {
    std::string d = cleanPath(dir), q = cleanPath(path);
    if (d == q) return true;
    if (d == "/") return q.starts_with("/");
    if (d == ".") return !isAbsolutePath(q) && q != ".." && !q.starts_with("../");
    return q.size() > d.size() && q.starts_with(d) && q[d.size()] == '/';
}
