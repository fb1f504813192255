#include "platform/qt_sql_database.h"

#include "platform/server_url.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <QByteArray>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace heatbench {
namespace {

namespace fs = std::filesystem;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
std::string str(const QString& text) {
    return text.toUtf8().toStdString();
}

// SQLite's result codes (the low byte of an extended code) and PostgreSQL's SQLSTATEs.
SqlErrorKind kindOf(SqlDialect dialect, const QSqlError& error) {
    const QString code = error.nativeErrorCode();
    if (dialect == SqlDialect::PostgreSQL) {
        if (code == "53100") return SqlErrorKind::Full;
        if (code == "25006" || code == "42501") return SqlErrorKind::ReadOnly;
        if (code == "55P03" || code == "40P01" || code == "40001") return SqlErrorKind::Busy;
        if (code == "3D000") return SqlErrorKind::NotADatabase;
        return SqlErrorKind::Other;
    }
    bool isNumber = false;
    const int extended = code.toInt(&isNumber);
    if (!isNumber) return SqlErrorKind::Other;
    switch (extended & 0xFF) {
        case 5:  // SQLITE_BUSY
        case 6:  // SQLITE_LOCKED
            return SqlErrorKind::Busy;
        case 13:  // SQLITE_FULL
            return SqlErrorKind::Full;
        case 8:  // SQLITE_READONLY
            return SqlErrorKind::ReadOnly;
        case 26:  // SQLITE_NOTADB
            return SqlErrorKind::NotADatabase;
        case 10:  // SQLITE_IOERR: a write that the file system refused is, in practice, no room:
                  // ENOSPC comes as SQLITE_FULL, but EFBIG (a file size limit) as a write error,
                  // or as a failed growth of the file or of its shared-memory index.
            if (extended == (10 | (3 << 8)) ||  // SQLITE_IOERR_WRITE
                extended == (10 | (6 << 8)) ||  // SQLITE_IOERR_TRUNCATE
                extended == (10 | (19 << 8)))   // SQLITE_IOERR_SHMSIZE
                return SqlErrorKind::Full;
            return SqlErrorKind::Other;
        default:
            return SqlErrorKind::Other;
    }
}

std::string textOf(const QSqlError& error) {
    std::string text = str(error.databaseText());
    if (text.empty()) text = str(error.driverText());
    if (text.empty()) text = "unknown database error";
    return text;
}

QVariant toQt(const SqlValue& v) {
    switch (v.index()) {
        case 1:
            return QVariant(static_cast<qlonglong>(std::get<std::int64_t>(v)));
        case 2:
            return QVariant(std::get<double>(v));
        case 3:
            return QVariant(qs(std::get<std::string>(v)));
        case 4: {
            const SqlBlob& b = std::get<SqlBlob>(v);
            return QVariant(QByteArray(reinterpret_cast<const char*>(b.data()),
                                       static_cast<qsizetype>(b.size())));
        }
        default:
            return QVariant();
    }
}

SqlValue fromQt(const QVariant& v) {
    if (v.isNull() || !v.isValid()) return std::monostate{};
    switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
            return static_cast<std::int64_t>(v.toLongLong());
        case QMetaType::ULongLong:
            return static_cast<std::int64_t>(v.toULongLong());
        case QMetaType::Double:
        case QMetaType::Float:
            return v.toDouble();
        case QMetaType::QByteArray: {
            const QByteArray bytes = v.toByteArray();
            return SqlBlob(bytes.begin(), bytes.end());
        }
        default:
            return str(v.toString());
    }
}

// libpq's settings for a server connection. A connection attempt gives up after 5 s; a
// statement the server holds longer than 30 s is cancelled by the server; a network that
// drops everything is noticed by the keepalives (10 s idle, then 3 probes 5 s apart) and by
// data unacknowledged for 30 s. A server that is frozen but whose host still answers (the
// process stopped) passes all of these: the owner ends such a call through waker().
constexpr const char* kServerConnectOptions =
    "connect_timeout=5;keepalives=1;keepalives_idle=10;keepalives_interval=5;"
    "keepalives_count=3;tcp_user_timeout=30000;options=-cstatement_timeout=30000";

// The socket of a libpq connection (Qt's driver handle is its PGconn*), through the libpq
// that Qt's driver loaded: the bench itself does not link libpq.
int socketOfConnection(const QVariant& handle) {
    using PqSocket = int (*)(const void*);
    static const PqSocket pqSocket = [] {
        void* lib = ::dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD);
        return lib ? reinterpret_cast<PqSocket>(::dlsym(lib, "PQsocket")) : nullptr;
    }();
    // Qt 6 names the type by libpq's struct, pg_conn; Qt 5 by its typedef.
    const char* type = handle.isValid() ? handle.typeName() : nullptr;
    if (!pqSocket || !type ||
        (std::strcmp(type, "pg_conn*") != 0 && std::strcmp(type, "PGconn*") != 0))
        return -1;
    const void* connection = *static_cast<void* const*>(handle.constData());
    return connection ? pqSocket(connection) : -1;
}

// The server's socket as the owner's thread may see it: shut down to end a call, never
// after the connection has closed it (its number may be another file's by then).
struct SocketWake {
    std::mutex mutex;
    int fd = -1;
};

// A connection of its own that is in no list of Qt's: nothing but this object closes it, so
// Qt's clean-up at the program's end never reaches one that a worker left to itself holds.
class UnlistedDatabase : public QSqlDatabase {
  public:
    explicit UnlistedDatabase(const QString& driver) : QSqlDatabase(driver) {}
};

bool hasWriteBit(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

class QtSqlDatabase : public SqlDatabase {
  public:
    QtSqlDatabase(const std::string& target, const SqlOpenOptions& options)
        : dialect_(isServerUrl(target) ? SqlDialect::PostgreSQL : SqlDialect::SQLite) {
        const QString driver = dialect_ == SqlDialect::SQLite ? "QSQLITE" : "QPSQL";
        if (!QSqlDatabase::isDriverAvailable(driver))
            throw SqlError(
                SqlErrorKind::Other,
                "the Qt SQL driver " + str(driver) + " is not installed (Debian: " +
                    (dialect_ == SqlDialect::SQLite ? "libqt6sql6-sqlite" : "libqt6sql6-psql") +
                    ")");
        db_ = UnlistedDatabase(driver);
        try {
            if (dialect_ == SqlDialect::SQLite)
                configureFile(target, options);
            else
                configureServer(target, options);
            if (!db_.open()) {
                const QSqlError error = db_.lastError();
                SqlErrorKind kind = kindOf(dialect_, error);
                throw SqlError(kind, "cannot open " + describe(target) + ": " + textOf(error));
            }
            if (dialect_ == SqlDialect::PostgreSQL) {
                std::lock_guard lock(wake_->mutex);
                wake_->fd = socketOfConnection(db_.driver()->handle());
            }
        } catch (...) {
            release();
            throw;
        }
    }
    ~QtSqlDatabase() override { release(); }
    QtSqlDatabase(const QtSqlDatabase&) = delete;
    QtSqlDatabase& operator=(const QtSqlDatabase&) = delete;

    SqlDialect dialect() const override { return dialect_; }

    std::vector<SqlRow> execute(std::string_view sql,
                                const std::vector<SqlValue>& params) override {
        // The server's driver prepares every statement it is given to prepare, and
        // PostgreSQL prepares no CREATE or ALTER: a statement without parameters runs as it is.
        if (params.empty() && dialect_ == SqlDialect::PostgreSQL) {
            QSqlQuery q(db_);
            q.setForwardOnly(true);
            q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
            if (!q.exec(qs(sql))) fail(q.lastError(), "a statement failed");
            return rowsOf(q);
        }
        QSqlQuery q = prepared(sql);
        for (std::size_t i = 0; i < params.size(); ++i)
            q.bindValue(static_cast<int>(i), toQt(params[i]));
        return run(q);
    }
    std::vector<SqlRow> executeNamed(std::string_view sql, const SqlNamedParams& params) override {
        QSqlQuery q = prepared(sql);
        for (const auto& [name, value] : params)
            q.bindValue(":" + qs(name), toQt(value));
        return run(q);
    }

    // As statements, not through QSqlDatabase::transaction(): the driver's own calls drop
    // the database's error code, and a full disk shows first at the commit.
    void begin() override {
        control("BEGIN", "cannot begin a transaction");
        inTransaction_ = true;
    }
    void commit() override {
        control("COMMIT", "cannot commit");
        inTransaction_ = false;
    }
    void rollback() override {
        if (!inTransaction_) return;
        inTransaction_ = false;
        control("ROLLBACK", "cannot roll back");
    }
    bool inTransaction() const override { return inTransaction_; }

    SqlErrorKind lastErrorKind() const override { return lastKind_; }
    std::string lastErrorText() const override { return lastText_; }

    std::function<void()> waker() override {
        if (dialect_ != SqlDialect::PostgreSQL) return {};
        return [wake = wake_] {
            std::lock_guard lock(wake->mutex);
            if (wake->fd >= 0) ::shutdown(wake->fd, SHUT_RDWR);
        };
    }

  private:
    void configureFile(const std::string& target, const SqlOpenOptions& options) {
        const fs::path file(target);
        std::error_code ec;
        const bool exists = fs::exists(file, ec);
        if (!exists && options.mustExist)
            throw SqlError(SqlErrorKind::Other, describe(target) + " does not exist");
        if (exists && !fs::is_regular_file(file, ec))
            throw SqlError(SqlErrorKind::NotADatabase, describe(target) + " is not a file");
        // A mode without write bits means read-only to the bench, also for root, who would
        // pass the kernel's checks. The folder takes the journal files beside the file.
        fs::path folder = file.parent_path();
        if (folder.empty()) folder = ".";
        if (!fs::is_directory(folder, ec))
            throw SqlError(SqlErrorKind::Other,
                           "the folder \"" + shownTarget(folder.string()) + "\" does not exist");
        const bool reading = options.readOnly || options.immutable;
        if (!reading && ((exists && !hasWriteBit(file)) || !hasWriteBit(folder) ||
                         ::access(folder.c_str(), W_OK | X_OK) != 0))
            throw SqlError(SqlErrorKind::ReadOnly,
                           "cannot write " + describe(target) + ": " +
                               (exists && !hasWriteBit(file) ? "the file is read-only"
                                                             : "its folder is read-only"));
        QString name = QString::fromStdString(file.string());
        QString connect = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeoutMs);
        // URI names, so that a reading connection can attach files beside it as it opened.
        if (reading) connect += QStringLiteral(";QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI");
        if (options.immutable)
            name = QUrl::fromLocalFile(QString::fromStdString(fs::absolute(file, ec).string()))
                       .toString(QUrl::FullyEncoded) +
                   QStringLiteral("?immutable=1");
        db_.setDatabaseName(name);
        db_.setConnectOptions(connect);
    }

    void configureServer(const std::string& target, const SqlOpenOptions&) {
        if (const auto why = whyServerUrlUnusable(target))
            throw SqlError(SqlErrorKind::Other, *why);
        const QUrl url(qs(target));
        if (!url.isValid() || url.host().isEmpty())
            throw SqlError(SqlErrorKind::Other, "not a server address: " + describe(target));
        db_.setHostName(url.host());
        if (url.port() > 0) db_.setPort(url.port());
        db_.setUserName(url.userName());
        // No password is handed to Qt: libpq takes it from PGPASSFILE, ~/.pgpass or
        // PGPASSWORD by itself, and it stays out of every text here.
        QString name = url.path();
        if (name.startsWith('/')) name.remove(0, 1);
        db_.setDatabaseName(name);
        db_.setConnectOptions(QString::fromLatin1(kServerConnectOptions));
    }

    // A server's password never goes into a message.
    std::string describe(const std::string& target) const {
        return dialect_ == SqlDialect::SQLite ? "\"" + shownTarget(target) + "\""
                                              : shownServerUrl(target);
    }

    void control(const char* sql, const char* what) {
        QSqlQuery q(db_);
        if (!q.exec(QString::fromLatin1(sql))) fail(q.lastError(), what);
        q.finish();
        succeeded();
    }

    QSqlQuery prepared(std::string_view sql) {
        QSqlQuery q(db_);
        q.setForwardOnly(true);
        // Reals as doubles: the default policy gives SQLite's reals back as text.
        q.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
        if (!q.prepare(qs(sql))) fail(q.lastError(), "cannot prepare a statement");
        return q;
    }

    std::vector<SqlRow> run(QSqlQuery& q) {
        if (!q.exec()) fail(q.lastError(), "a statement failed");
        return rowsOf(q);
    }
    std::vector<SqlRow> rowsOf(QSqlQuery& q) {
        std::vector<SqlRow> rows;
        if (q.isSelect()) {
            while (q.next()) {
                const int columns = q.record().count();
                SqlRow row;
                row.reserve(static_cast<std::size_t>(columns));
                for (int c = 0; c < columns; ++c)
                    row.push_back(fromQt(q.value(c)));
                rows.push_back(std::move(row));
            }
            if (q.lastError().isValid()) fail(q.lastError(), "reading rows failed");
        }
        q.finish();
        succeeded();
        return rows;
    }

    [[noreturn]] void fail(const QSqlError& error, const std::string& what) {
        lastKind_ = kindOf(dialect_, error);
        lastText_ = what + ": " + textOf(error);
        throw SqlError(lastKind_, lastText_);
    }
    void succeeded() {
        lastKind_ = SqlErrorKind::None;
        lastText_.clear();
    }

    void release() {
        {
            std::lock_guard lock(wake_->mutex);
            wake_->fd = -1;
        }
        if (db_.isValid()) db_.close();
        db_ = QSqlDatabase();
    }

    SqlDialect dialect_;
    std::shared_ptr<SocketWake> wake_ = std::make_shared<SocketWake>();
    QSqlDatabase db_;
    bool inTransaction_ = false;
    SqlErrorKind lastKind_ = SqlErrorKind::None;
    std::string lastText_;
};

}  // namespace

std::unique_ptr<SqlDatabase> openQtSqlDatabase(const std::string& target,
                                               const SqlOpenOptions& options) {
    return std::make_unique<QtSqlDatabase>(target, options);
}

}  // namespace heatbench
