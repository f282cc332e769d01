#include "view_helpers.h"

#include <array>

namespace velk {

QString safe_text(const QString& value, int max_length) {
    if (value.isNull()) return QStringLiteral("");
    // Code points, so a character outside the basic plane counts once and is never split.
    std::u32string cleaned;
    cleaned.reserve(static_cast<std::size_t>(value.size()));
    for (char32_t c : value.toStdU32String()) {
        if (c < 32 && c != U'\t' && c != U'\n') continue;
        cleaned.push_back(c);
    }
    if (max_length > 0 && cleaned.size() > static_cast<std::size_t>(max_length)) {
        cleaned.resize(static_cast<std::size_t>(max_length));
        cleaned += U"...";
    }
    return QString::fromStdU32String(cleaned);
}

QString safe_text(std::string_view value, int max_length) {
    return safe_text(QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())),
                     max_length);
}

QString safe_text(const std::optional<std::string>& value, int max_length) {
    if (!value) return QStringLiteral("");
    return safe_text(std::string_view(*value), max_length);
}

QString safe_text(const char* value, int max_length) {
    if (!value) return QStringLiteral("");
    return safe_text(std::string_view(value), max_length);
}

QString safe_text(long long value, int max_length) {
    return safe_text(QString::number(value), max_length);
}

bool is_system_account(const std::optional<std::string>& user_name, Platform platform,
                       const AccountDatabase& accounts) {
    if (!user_name || user_name->empty()) return false;
    if (platform == Platform::Windows) {
        const QString name = QString::fromStdString(*user_name).toUpper().trimmed();
        static const std::array<QLatin1String, 7> builtin = {
            QLatin1String("SYSTEM"),          QLatin1String("NT AUTHORITY\\SYSTEM"),
            QLatin1String("LOCAL SERVICE"),   QLatin1String("NT AUTHORITY\\LOCAL SERVICE"),
            QLatin1String("NETWORK SERVICE"), QLatin1String("NT AUTHORITY\\NETWORK SERVICE"),
            QLatin1String("ANONYMOUS LOGON")};
        for (const auto& b : builtin)
            if (name == b) return true;
        return name.endsWith('$') || name.startsWith(QLatin1String("DWM-")) ||
               name.startsWith(QLatin1String("UMFD-"));
    }
    try {
        const auto user = accounts.user_by_name(*user_name);
        return user && user->uid < 1000 && *user_name != "root";
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace velk
