// A StatusNotifierWatcher for tests: it owns org.kde.StatusNotifierWatcher on the session
// bus, is its own StatusNotifierHost, and reads every item that registers as a panel would
// (its properties, icon and dbusmenu layout), keeping a JSON report of what it saw.
//
//   test_status_notifier_watcher --report PATH [--icon PATH]
//
// The report is rewritten (atomically) whenever an item registers, goes away or announces a
// change of its tool tip, icon, title, status or menu. The first item's icon is saved as a
// PNG at the icon path (the report path with .png by default), later items' next to it with
// -2, -3... Prints "watcher ready" on stdout once its names are owned; logs go to stderr.
//
// Items are only ever called asynchronously: an item may itself be blocked in a call to
// the watcher (Qt reads the watcher's properties synchronously).
#include <QByteArray>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSaveFile>
#include <QStringList>
#include <QVariantMap>
#include <QtEndian>
#include <cstdio>
#include <utility>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
// The object path assumed for an item that registers with its bus name alone.
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
/// How long a call to an item may take before its read counts as failed.
constexpr int kCallTimeoutMs = 5000;

/// The item's signals after which a panel reads it again.
const QStringList kItemSignals = {
    QStringLiteral("NewTitle"),       QStringLiteral("NewIcon"),
    QStringLiteral("NewToolTip"),     QStringLiteral("NewStatus"),
    QStringLiteral("NewMenu"),        QStringLiteral("NewAttentionIcon"),
    QStringLiteral("NewOverlayIcon"), QStringLiteral("XAyatanaNewLabel")};
// Sent by the menu object, not the item, so followMenu() subscribes to them separately once the
// menu's path is known.
const QStringList kMenuSignals = {QStringLiteral("LayoutUpdated"),
                                  QStringLiteral("ItemsPropertiesUpdated")};

// Qt D-Bus hands over compound values it has no ready type for as a QDBusArgument still to be
// read. The callers check this first, so a property that is missing or of a plain type falls back
// to an empty result.
bool holdsArgument(const QVariant& value) {
  return value.metaType() == QMetaType::fromType<QDBusArgument>();
}

/// An icon of the protocol: ARGB32 pixels in network byte order.
struct Pixmap {
  int width = 0;
  int height = 0;
  QByteArray data;

  // The product is computed in qsizetype, so large sizes sent by an item do not overflow int. A
  // 22x22 icon needs exactly 4 * 22 * 22 = 1936 bytes; more or fewer make it invalid.
  [[nodiscard]] bool isValid() const {
    return width > 0 && height > 0 && data.size() == qsizetype{4} * width * height;
  }
  // Call this only when isValid() holds, since the loop reads 4 * width * height bytes without
  // checking the size of the data.
  [[nodiscard]] QImage toImage() const {
    QImage image(width, height, QImage::Format_ARGB32);
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    for (int y = 0; y < height; ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < width; ++x) {
        // The bytes FF 11 22 33 become the QRgb 0xFF112233 on a host of either byte order. In an
        // image 22 pixels wide, the pixel at x = 2, y = 1 starts at byte 4 * (22 + 2) = 96.
        line[x] = qFromBigEndian<quint32>(bytes + 4 * (qsizetype{y} * width + x));
      }
    }
    return image;
  }
};

/// a(iiay)
QList<Pixmap> readPixmaps(const QDBusArgument& argument) {
  // Reading moves the argument's own cursor although the reference is const. On return it stands
  // just behind the array, where readToolTip() goes on with the next fields. Pixmaps are kept
  // unchecked here; saveIcon() sorts out the invalid ones.
  QList<Pixmap> pixmaps;
  argument.beginArray();
  while (!argument.atEnd()) {
    Pixmap pixmap;
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.data;
    argument.endStructure();
    pixmaps.append(pixmap);
  }
  argument.endArray();
  return pixmaps;
}

/// (sa(iiay)ss): icon name, icon, title and text.
QJsonObject readToolTip(const QDBusArgument& argument) {
  QString iconName;
  QString title;
  QString text;
  argument.beginStructure();
  argument >> iconName;
  // The fields must be taken in the order of the signature, so the icons are read between the name
  // and the title even though only their number is reported.
  const QList<Pixmap> images = readPixmaps(argument);
  argument >> title >> text;
  argument.endStructure();
  return {{"iconName", iconName},
          {"title", title},
          {"text", text},
          {"images", static_cast<int>(images.size())}};
}

/// A dbusmenu shortcut (aas) as "Control+Q", several joined by ", ".
QString readShortcut(const QVariant& value) {
  // The keys of a chord are joined first, then the chords: [["Control", "Q"], ["Alt", "F4"]] gives
  // "Control+Q, Alt+F4". A value of another type gives an empty string.
  QStringList chords;
  if (holdsArgument(value)) {
    const auto argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
      QStringList keys;
      argument >> keys;
      chords.append(keys.join(QLatin1Char('+')));
    }
    argument.endArray();
  }
  return chords.join(QStringLiteral(", "));
}

/// One node of a GetLayout reply, (ia{sv}av), with the defaults the dbusmenu protocol gives
/// to the properties an item leaves out.
QJsonObject readMenuNode(const QDBusArgument& argument) {
  int id = 0;
  QVariantMap properties;
  argument.beginStructure();
  argument >> id >> properties;
  // The children are the third field of the same structure, so they have to be read before
  // endStructure().
  QJsonArray children;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    // Each child is a variant around another (ia{sv}av), so the function calls itself for it. The
    // recursion ends at nodes whose child array is empty.
    children.append(readMenuNode(child.variant().value<QDBusArgument>()));
  }
  argument.endArray();
  argument.endStructure();

  // An item without a label or state thus still reports as an enabled, visible, standard entry. A
  // toggle state of -1 means neither on nor off, which keeps it apart from 0, an entry that is
  // off.
  QJsonObject node{
      {"id", id},
      {"type", properties.value(QStringLiteral("type"), QStringLiteral("standard")).toString()},
      {"label", properties.value(QStringLiteral("label")).toString()},
      {"enabled", properties.value(QStringLiteral("enabled"), true).toBool()},
      {"visible", properties.value(QStringLiteral("visible"), true).toBool()},
      {"toggleType", properties.value(QStringLiteral("toggle-type")).toString()},
      {"toggleState", properties.value(QStringLiteral("toggle-state"), -1).toInt()},
  };
  if (properties.contains(QStringLiteral("shortcut"))) {
    node.insert("shortcut", readShortcut(properties.value(QStringLiteral("shortcut"))));
  }
  // A leaf has no "children" key at all; readLayout() gets an empty array from toArray() when the
  // root has none.
  if (!children.isEmpty()) {
    node.insert("children", children);
  }
  return node;
}

/// The file a themed icon name stands for, searched as a panel would without a theme:
/// an absolute path, or a file named after the icon under the item's theme path.
QString themedIconFile(const QString& name, const QString& themePath) {
  if (name.isEmpty()) {
    return {};
  }
  if (QFileInfo(name).isAbsolute()) {
    return QFileInfo(name).isFile() ? name : QString();
  }
  if (themePath.isEmpty()) {
    return {};
  }
  // The bare name is a candidate too, for names that already carry their extension. With "player",
  // a file such as hicolor/22x22/apps/player.png under the theme path matches, because
  // subdirectories are searched. The first match the iterator meets is taken, whatever its size.
  const QStringList candidates = {name, name + QStringLiteral(".png"),
                                  name + QStringLiteral(".xpm"), name + QStringLiteral(".svg")};
  QDirIterator files(themePath, candidates, QDir::Files, QDirIterator::Subdirectories);
  return files.hasNext() ? files.next() : QString();
}

// The file at the path is replaced only by commit(). When encoding fails, commit() is not reached
// and an earlier icon stays in place, so a reader does not find half a PNG.
bool saveImage(const QImage& image, const QString& path) {
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && image.save(&file, "PNG") && file.commit();
}

}  // namespace

/// One registered item, read again whenever it announces a change. Reads never overlap:
/// a change announced during one makes another follow it.
class ItemReader : public QObject {
  Q_OBJECT

 public:
  // Subscribes to the item's signals and asks for its PID, but does not start a read. The owner
  // calls refresh() once it has connected changed().
  ItemReader(QDBusConnection bus, QString service, QString path, QString iconPath)
      : bus_(std::move(bus)),
        service_(std::move(service)),
        path_(std::move(path)),
        iconPath_(std::move(iconPath)) {
    for (const QString& name : kItemSignals) {
      bus_.connect(service_, path_, kItemInterface, name, this, SLOT(refresh()));
    }
    askPid();
  }
  // An empty path drops the menu subscriptions that are still held.
  ~ItemReader() override { followMenu({}); }
  ItemReader(const ItemReader&) = delete;
  ItemReader& operator=(const ItemReader&) = delete;

  [[nodiscard]] const QString& service() const { return service_; }
  // The path starts with a slash, so the two parts join without a separator, as in
  // ":1.42/StatusNotifierItem". This string is how the watcher recognises an item that registers
  // twice, and what it announces on the bus.
  [[nodiscard]] QString name() const { return service_ + path_; }

  // Before the first read has got its properties, this holds only the service, path, PID and a
  // count of finished reads. The error belongs to the current or latest read, as refresh() clears
  // it.
  [[nodiscard]] QJsonObject report() const {
    QJsonObject report = state_;
    report.insert("service", service_);
    report.insert("path", path_);
    report.insert("pid", pid_);
    report.insert("reads", reads_);
    if (!error_.isEmpty()) {
      report.insert("error", error_);
    }
    return report;
  }

 Q_SIGNALS:
  /// A read finished: the report has news.
  void changed();

 public Q_SLOTS:
  void refresh() {
    if (busy_) {
      // Announcements during a read are merged: three signals in that time lead to one further
      // read, started by finishRead(). That read begins after the last of them, so it sees their
      // changes.
      dirty_ = true;
      return;
    }
    // Stays set through the whole chain, GetAll and then GetLayout. Every way out of the chain has
    // to go through finishRead(), or the item would never be read again.
    busy_ = true;
    dirty_ = false;
    error_.clear();
    QDBusMessage getAll =
        QDBusMessage::createMethodCall(service_, path_, kPropertiesInterface, "GetAll");
    getAll << kItemInterface;
    call(getAll, [this](const QDBusMessage& reply) { readProperties(reply); });
  }

 private:
  template <typename OnReply>
  void call(const QDBusMessage& message, OnReply onReply) {
    // The pending call is a child of this object, so deleting the item also drops the reply it
    // still waits for.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(message, kCallTimeoutMs), this);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, this,
                     [this, onReply](QDBusPendingCallWatcher* done) {
                       // The object is deleted later because it is just emitting the signal this
                       // lambda handles.
                       done->deleteLater();
                       const QDBusMessage reply = done->reply();
                       // A timeout arrives here as an error reply too. The error ends the read,
                       // keeping the state reached so far, and onReply is not called.
                       if (reply.type() == QDBusMessage::ErrorMessage) {
                         error_ = reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
                         qWarning("watcher: %s: %s", qPrintable(name()), qPrintable(error_));
                         finishRead();
                         return;
                       }
                       onReply(reply);
                     });
  }

  // Asks the bus itself, so the answer comes even while the item is blocked. It does not go
  // through call(), whose error path would end a read that this question is no part of. On failure
  // the PID stays 0.
  void askPid() {
    QDBusMessage ask =
        QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetConnectionUnixProcessID");
    ask << service_;
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(ask, kCallTimeoutMs), this);
    QObject::connect(
        pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
          done->deleteLater();
          const QDBusMessage reply = done->reply();
          if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            pid_ = static_cast<qint64>(reply.arguments().constFirst().toUInt());
            emit changed();
          }
        });
  }

  void readProperties(const QDBusMessage& reply) {
    const auto properties = qdbus_cast<QVariantMap>(reply.arguments().value(0));
    const auto text = [&](const char* key) { return properties.value(key).toString(); };
    // Properties the item does not have come out as empty strings. Only the two label fields tell
    // missing (null) from empty.
    QJsonObject state{
        {"id", text("Id")},
        {"title", text("Title")},
        {"status", text("Status")},
        {"category", text("Category")},
        {"iconName", text("IconName")},
        {"iconThemePath", text("IconThemePath")},
        // The text some panels show beside the icon (an Ayatana extension).
        {"label", properties.contains("XAyatanaLabel") ? QJsonValue(text("XAyatanaLabel"))
                                                       : QJsonValue(QJsonValue::Null)},
        {"labelGuide", properties.contains("XAyatanaLabelGuide")
                           ? QJsonValue(text("XAyatanaLabelGuide"))
                           : QJsonValue(QJsonValue::Null)}};
    const QVariant toolTip = properties.value("ToolTip");
    // A tool tip that is missing or not a structure is reported as an empty object.
    state.insert("toolTip", holdsArgument(toolTip) ? readToolTip(toolTip.value<QDBusArgument>())
                                                   : QJsonObject{});
    const QVariant pixmaps = properties.value("IconPixmap");
    state.insert("icon",
                 saveIcon(holdsArgument(pixmaps) ? readPixmaps(pixmaps.value<QDBusArgument>())
                                                 : QList<Pixmap>{},
                          text("IconName"), text("IconThemePath")));

    const QString menuPath = properties.value("Menu").value<QDBusObjectPath>().path();
    state.insert("menuPath", menuPath);
    // Keep the last layout until the new one is read.
    state.insert("menu", state_.value("menu"));
    state.insert("menuRevision", state_.value("menuRevision"));
    // Until the layout arrives, a report written for another reason, such as the PID's answer,
    // shows the new properties with the previous menu.
    state_ = state;
    // Items without a menu may leave the property out or name this placeholder path. Neither is
    // asked for a layout, so the read is complete here.
    if (menuPath.isEmpty() || menuPath == QStringLiteral("/NO_DBUSMENU")) {
      followMenu({});
      state_.insert("menu", QJsonArray{});
      finishRead();
      return;
    }
    // Subscribing comes before the request: a menu change from here on marks the item dirty and
    // causes another read, instead of being lost between the reply and the subscription.
    followMenu(menuPath);
    QDBusMessage getLayout =
        QDBusMessage::createMethodCall(service_, menuPath, kMenuInterface, "GetLayout");
    // Parent 0 is the root, depth -1 means the whole tree, and an empty list of names asks for all
    // properties.
    getLayout << 0 << -1 << QStringList{};
    call(getLayout, [this](const QDBusMessage& layout) { readLayout(layout); });
  }

  void readLayout(const QDBusMessage& reply) {
    const QList<QVariant> arguments = reply.arguments();
    // The reply is expected as a revision followed by the root node. With anything else the
    // earlier menu is kept and the error reported.
    if (arguments.size() < 2 || !holdsArgument(arguments.at(1))) {
      error_ = QStringLiteral("GetLayout: unexpected reply ") + reply.signature();
      finishRead();
      return;
    }
    const QJsonObject root = readMenuNode(arguments.at(1).value<QDBusArgument>());
    state_.insert("menuRevision", static_cast<qint64>(arguments.at(0).toUInt()));
    // The root is only a container, so just its children are stored as the menu.
    state_.insert("menu", root.value("children").toArray());
    finishRead();
  }

  void finishRead() {
    // Cleared before anything else, because refresh() would otherwise only mark the item dirty
    // again and start nothing.
    busy_ = false;
    // Failed reads count as well, so a test can wait for this number to grow whatever the outcome.
    ++reads_;
    emit changed();
    if (dirty_) {
      // This only sends the next request and returns, so a run of changes does not nest calls.
      refresh();
    }
  }

  /// Hears the menu's changes at `menuPath` (none when empty).
  void followMenu(const QString& menuPath) {
    // Each read comes through here, mostly with the same path, and then the subscriptions stay as
    // they are.
    if (menuPath == menuPath_) {
      return;
    }
    for (const QString& name : kMenuSignals) {
      if (!menuPath_.isEmpty()) {
        bus_.disconnect(service_, menuPath_, kMenuInterface, name, this, SLOT(refresh()));
      }
      if (!menuPath.isEmpty()) {
        bus_.connect(service_, menuPath, kMenuInterface, name, this, SLOT(refresh()));
      }
    }
    menuPath_ = menuPath;
  }

  /// Saves the icon a panel would show, the themed icon's file when the name leads to one
  /// (panels prefer names), else the largest pixmap, and describes it.
  QJsonObject saveIcon(const QList<Pixmap>& pixmaps, const QString& iconName,
                       const QString& themePath) {
    QJsonArray sizes;
    // Points into the caller's list, which outlives this function. Of equal areas the first wins;
    // with 22x22 (484) and 48x48 (2304) the second is chosen. The sizes list also names pixmaps
    // that are invalid.
    const Pixmap* largest = nullptr;
    for (const Pixmap& pixmap : pixmaps) {
      sizes.append(QStringLiteral("%1x%2").arg(pixmap.width).arg(pixmap.height));
      if (pixmap.isValid() &&
          (largest == nullptr || pixmap.width * pixmap.height > largest->width * largest->height)) {
        largest = &pixmap;
      }
    }
    QJsonObject icon{{"sizes", sizes}};
    QImage image;
    if (const QString file = themedIconFile(iconName, themePath); !file.isEmpty()) {
      // A file that cannot be decoded leaves the image null, and the pixmap below then takes over
      // and overwrites "source". The "themeFile" entry remains and shows where the name led.
      image = QImage(file);
      icon.insert("source", "theme");
      icon.insert("themeFile", file);
    }
    if (image.isNull() && largest != nullptr) {
      image = largest->toImage();
      icon.insert("source", "pixmap");
    }
    if (image.isNull()) {
      icon.insert("source", "none");
      return icon;
    }
    // A failed write does not stop the read: the icon is reported without file, size and digest,
    // and the error goes into the item's report.
    if (!saveImage(image, iconPath_)) {
      error_ = QStringLiteral("cannot write ") + iconPath_;
      return icon;
    }
    // The digest covers pixels in one fixed format, not the PNG file, so it does not depend on how
    // the source was encoded. Lines of four-byte pixels have no padding that could add stray bytes
    // to the hash.
    const QImage pixels = image.convertToFormat(QImage::Format_ARGB32);
    icon.insert("file", iconPath_);
    icon.insert("width", image.width());
    icon.insert("height", image.height());
    icon.insert("digest",
                QString::fromLatin1(QCryptographicHash::hash(
                                        QByteArrayView(pixels.constBits(), pixels.sizeInBytes()),
                                        QCryptographicHash::Sha1)
                                        .toHex()));
    return icon;
  }

  QDBusConnection bus_;
  QString service_;
  QString path_;
  QString iconPath_;
  // The menu whose signals are connected at present; followMenu() needs it to disconnect them.
  QString menuPath_;
  QJsonObject state_;
  QString error_;
  // Zero until the bus has answered, or when it could not.
  qint64 pid_ = 0;
  int reads_ = 0;
  bool busy_ = false;
  bool dirty_ = false;
};

/// org.kde.StatusNotifierWatcher, with the report of its items.
class StatusNotifierWatcher : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
  Q_PROPERTY(int ProtocolVersion READ protocolVersion)

 public:
  // Only the disappearance of names is watched. The names themselves are added as items and hosts
  // register.
  StatusNotifierWatcher(QDBusConnection bus, QString reportPath, QString iconPath)
      : bus_(std::move(bus)),
        reportPath_(std::move(reportPath)),
        iconPath_(std::move(iconPath)),
        services_(QString(), bus_, QDBusServiceWatcher::WatchForUnregistration) {
    QObject::connect(&services_, &QDBusServiceWatcher::serviceUnregistered, this,
                     &StatusNotifierWatcher::serviceGone);
  }

  [[nodiscard]] QStringList registeredItems() const {
    QStringList names;
    for (const ItemReader* item : items_) {
      names.append(item->name());
    }
    return names;
  }
  // True before any item can call, since main() registers the watcher's own host before it enters
  // the event loop.
  [[nodiscard]] bool isHostRegistered() const { return !hosts_.isEmpty(); }
  [[nodiscard]] int protocolVersion() const { return 0; }

  // Builds the whole report anew from the current items. On failure it only logs, and the previous
  // report stays on disk.
  void writeReport() const {
    QJsonArray items;
    for (const ItemReader* item : items_) {
      items.append(item->report());
    }
    const QJsonObject report{{"watcher", kWatcherService},
                             {"hosts", QJsonArray::fromStringList(hosts_)},
                             {"registeredItems", QJsonArray::fromStringList(registeredItems())},
                             {"items", items}};
    QSaveFile file(reportPath_);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(report).toJson(QJsonDocument::Indented)) < 0 || !file.commit()) {
      qWarning("watcher: cannot write %s", qPrintable(reportPath_));
    }
  }

  // The D-Bus interface's own names.
  // NOLINTBEGIN(readability-identifier-naming)
 public Q_SLOTS:
  /// `serviceOrPath` is the item's bus name, or its object path on the caller's connection.
  void RegisterStatusNotifierItem(const QString& serviceOrPath) {
    // A caller that passes "/org/example/Item" is known by its connection's name, such as ":1.42".
    // A caller that passes a bus name gets the default path. message() may only be used during a
    // call from D-Bus, hence the check.
    const bool isPath = serviceOrPath.startsWith(QLatin1Char('/'));
    const QString service = isPath && calledFromDBus() ? message().service() : serviceOrPath;
    const QString path = isPath ? serviceOrPath : kItemPath;
    if (service.isEmpty()) {
      return;
    }
    for (ItemReader* item : items_) {
      if (item->name() == service + path) {
        // Registering again makes no second entry and no new announcement, only a fresh read.
        item->refresh();
        return;
      }
    }
    QString icon = iconPath_;
    if (!items_.isEmpty()) {
      const QFileInfo first(iconPath_);
      icon = first.path() + QLatin1Char('/') + first.completeBaseName() +
             QStringLiteral("-%1.png").arg(items_.size() + 1);
    }
    // The watcher owns the item as its parent; the list holds plain pointers.
    auto* item = new ItemReader(bus_, service, path, icon);
    item->setParent(this);
    items_.append(item);
    services_.addWatchedService(service);
    QObject::connect(item, &ItemReader::changed, this, &StatusNotifierWatcher::writeReport);
    qInfo("watcher: item registered: %s", qPrintable(item->name()));
    emit StatusNotifierItemRegistered(item->name());
    // Puts the item into the report at once, with zero reads, before its properties are known.
    writeReport();
    // Comes after changed() is connected. The read is asynchronous, so an item that waits for this
    // registration to return is not asked to answer meanwhile.
    item->refresh();
  }

  void RegisterStatusNotifierHost(const QString& service) {
    if (service.isEmpty() || hosts_.contains(service)) {
      return;
    }
    hosts_.append(service);
    services_.addWatchedService(service);
    emit StatusNotifierHostRegistered();
    writeReport();
  }

 Q_SIGNALS:
  void StatusNotifierItemRegistered(const QString& item);
  void StatusNotifierItemUnregistered(const QString& item);
  void StatusNotifierHostRegistered();
  void StatusNotifierHostUnregistered();
  // NOLINTEND(readability-identifier-naming)

 private:
  void serviceGone(const QString& service) {
    services_.removeWatchedService(service);
    // Goes backwards because removeAt() shifts the later entries. One service may have registered
    // several paths, so the loop does not stop at the first match.
    for (qsizetype i = items_.size() - 1; i >= 0; --i) {
      ItemReader* item = items_.at(i);
      if (item->service() == service) {
        qInfo("watcher: item unregistered: %s", qPrintable(item->name()));
        // Taken off the list before the signal, so a listener who then asks for the registered
        // items no longer finds it. The object itself lives on until the event loop, which keeps
        // name() usable here.
        items_.removeAt(i);
        emit StatusNotifierItemUnregistered(item->name());
        item->deleteLater();
      }
    }
    if (hosts_.removeAll(service) > 0) {
      emit StatusNotifierHostUnregistered();
    }
    writeReport();
  }

  // Declared before services_, whose initialiser uses it.
  QDBusConnection bus_;
  QString reportPath_;
  QString iconPath_;
  QDBusServiceWatcher services_;
  QList<ItemReader*> items_;
  QStringList hosts_;
};

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "A StatusNotifierWatcher and host for tests, reporting the items it sees.");
  parser.addHelpOption();
  const QCommandLineOption reportOption("report", "Where to keep the JSON report.", "path");
  const QCommandLineOption iconOption("icon", "Where to save the first item's icon (PNG).", "path");
  parser.addOption(reportOption);
  parser.addOption(iconOption);
  parser.process(application);
  if (!parser.isSet(reportOption)) {
    // Prints the help and exits with status 2, so the code below always has a report path.
    parser.showHelp(2);
  }
  const QString reportPath = parser.value(reportOption);
  QString iconPath = parser.value(iconOption);
  if (iconPath.isEmpty()) {
    const QFileInfo report(reportPath);
    // With the report at /tmp/out/tray.json the icon goes to /tmp/out/tray.png.
    iconPath = report.path() + QLatin1Char('/') + report.completeBaseName() + ".png";
  }

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    qCritical("watcher: no session bus: %s", qPrintable(bus.lastError().message()));
    return 1;
  }
  StatusNotifierWatcher watcher(bus, reportPath, iconPath);
  // The object is exported before the names are owned, so a client that sees the name appear can
  // call it right away.
  if (!bus.registerObject(kWatcherPath, &watcher,
                          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                              QDBusConnection::ExportAllProperties)) {
    qCritical("watcher: cannot register %s", qPrintable(kWatcherPath));
    return 1;
  }
  // The PID keeps host names of different processes apart.
  const QString host =
      QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid());
  for (const QString& name : {kWatcherService, host}) {
    // Fails when another process already owns the name, for example the watcher of a running
    // desktop.
    if (!bus.registerService(name)) {
      qCritical("watcher: cannot own %s: %s", qPrintable(name),
                qPrintable(bus.lastError().message()));
      return 1;
    }
  }
  // A direct call, not one over the bus. Without a host, items may decide that no tray is there
  // and not show themselves.
  watcher.RegisterStatusNotifierHost(host);
  watcher.writeReport();
  std::fputs("watcher ready\n", stdout);
  // Output to a pipe is buffered, so without the flush a waiting test would not see the line. The
  // first report has been written, or its failure logged, by then.
  std::fflush(stdout);
  return QCoreApplication::exec();
}

#include "status_notifier_watcher.moc"
