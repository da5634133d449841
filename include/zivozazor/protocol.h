// zivozazor: message protocol. VADE messages in wire form and as objects, and the names of their codes.
#ifndef ZIVOZAZOR_PROTOCOL_H
#define ZIVOZAZOR_PROTOCOL_H

#include <byteswap.h>  // __bswap_64 comes from glibc

#include <zivozazor/types.h>

// Header of a message in wire form; every field is big-endian on the wire. A structured message is
// followed by count variable records, a binary message by count raw bytes, a control message by nothing.
// size covers the header, the payload and all padding.
struct DAZO_MESSAGE {
  WORD code;
  WORD flags;
  DWORD size;
  DWORD id;
  DWORD count;
};
static_assert(sizeof(DAZO_MESSAGE) == 16, "the wire header is 16 bytes");

// Layout of one variable record. On the wire it is big-endian and may start at any offset (protocol 1), so
// read wire records with memcpy. A record is exactly as long as its type needs: 8 bytes (int16 and unknown
// types), 12 (int32), 16 (int64, float), or 12 plus the length of a string or binary value.
struct DAZO_VARIABLE {
  DWORD id;
  BYTE type;
  BYTE padding;
  WORD int16;  // the value of a DT_INT16 record
  union {
    DWORD int32;
    QWORD int64;
    double real;
    struct {
      DWORD length;  // in bytes: twice the number of UTF-16 units
      WCHAR value[2];  // the first units; the record holds length bytes of them
    } string;
    struct {
      DWORD length;
      BYTE value[4];  // the first bytes; the record holds length bytes of them
    } binary;
  } data;
};

// Data types of variable records. Records of types 6 to 255 are carried unchanged.
constexpr BYTE DT_INT32 = 0;
constexpr BYTE DT_STRING = 1;
constexpr BYTE DT_INT64 = 2;
constexpr BYTE DT_INT16 = 3;
constexpr BYTE DT_BINARY = 4;
constexpr BYTE DT_FLOAT = 5;

// Flag bits of the message header. No operation clears a flag.
constexpr WORD MSG_FLAG_BINARY = 0x0001;           // raw payload of count bytes
constexpr WORD MSG_FLAG_END_OF_FILE = 0x0002;      // last chunk of a file transfer
constexpr WORD MSG_FLAG_DONT_ENCRYPT = 0x0004;     // sent in clear even on an encrypted connection
constexpr WORD MSG_FLAG_END_OF_SEQUENCE = 0x0008;  // last message of a multi-message answer
constexpr WORD MSG_FLAG_REVERSE_ORDER = 0x0010;    // a marker for the users of the message
constexpr WORD MSG_FLAG_CONTROL = 0x0020;          // header only; count carries the control data

// Message codes. 0x004D, 0x005F, 0x0060, 0x0091, 0x0092 and 0x00E5 to 0x00E7 have no constant.
constexpr WORD CMD_LOGIN                   = 0x0001;
constexpr WORD CMD_LOGIN_RESP              = 0x0002;
constexpr WORD CMD_KEEPALIVE               = 0x0003;
constexpr WORD CMD_SET_ALARM_HD_STATE      = 0x0004;
constexpr WORD CMD_GET_OBJECTS             = 0x0005;
constexpr WORD CMD_OBJECT                  = 0x0006;
constexpr WORD CMD_DELETE_OBJECT           = 0x0007;
constexpr WORD CMD_MODIFY_OBJECT           = 0x0008;
constexpr WORD CMD_OBJECT_LIST_END         = 0x0009;
constexpr WORD CMD_OBJECT_UPDATE           = 0x000A;
constexpr WORD CMD_GET_EVENTS              = 0x000B;
constexpr WORD CMD_EVENTLOG_RECORDS        = 0x000C;
constexpr WORD CMD_GET_CONFIG_VARLIST      = 0x000D;
constexpr WORD CMD_SET_CONFIG_VARIABLE     = 0x000E;
constexpr WORD CMD_GET_OBJECT_TOOLS        = 0x000F;
constexpr WORD CMD_EXECUTE_ACTION          = 0x0010;
constexpr WORD CMD_DELETE_CONFIG_VARIABLE  = 0x0011;
constexpr WORD CMD_NOTIFY                  = 0x0012;
constexpr WORD CMD_TRAP                    = 0x0013;
constexpr WORD CMD_OPEN_EPP                = 0x0014;
constexpr WORD CMD_CLOSE_EPP               = 0x0015;
constexpr WORD CMD_SAVE_EPP                = 0x0016;
constexpr WORD CMD_EPP_RECORD              = 0x0017;
constexpr WORD CMD_EVENT_DB_UPDATE         = 0x0018;
constexpr WORD CMD_TRAP_CFG_UPDATE         = 0x0019;
constexpr WORD CMD_SET_EVENT_INFO          = 0x001A;
constexpr WORD CMD_EVENT_DB_RECORD         = 0x001B;
constexpr WORD CMD_LOAD_EVENT_DB           = 0x001C;
constexpr WORD CMD_REQUEST_COMPLETED       = 0x001D;
constexpr WORD CMD_LOAD_USER_DB            = 0x001E;
constexpr WORD CMD_USER_DATA               = 0x001F;
constexpr WORD CMD_GROUP_DATA              = 0x0020;
constexpr WORD CMD_USER_DB_EOF             = 0x0021;
constexpr WORD CMD_UPDATE_USER             = 0x0022;
constexpr WORD CMD_DELETE_USER             = 0x0023;
constexpr WORD CMD_CREATE_USER             = 0x0024;
constexpr WORD CMD_LOCK_USER_DB            = 0x0025;
constexpr WORD CMD_UNLOCK_USER_DB          = 0x0026;
constexpr WORD CMD_USER_DB_UPDATE          = 0x0027;
constexpr WORD CMD_SET_PASSWORD            = 0x0028;
constexpr WORD CMD_GET_NODE_DCI_LIST       = 0x0029;
constexpr WORD CMD_NODE_DCI                = 0x002A;
constexpr WORD CMD_GET_LOG_DATA            = 0x002B;
constexpr WORD CMD_DELETE_NODE_DCI         = 0x002C;
constexpr WORD CMD_MODIFY_NODE_DCI         = 0x002D;
constexpr WORD CMD_UNLOCK_NODE_DCI_LIST    = 0x002E;
constexpr WORD CMD_SET_OBJECT_MGMT_STATUS  = 0x002F;
constexpr WORD CMD_CREATE_NEW_DCI          = 0x0030;
constexpr WORD CMD_GET_DCI_DATA            = 0x0031;
constexpr WORD CMD_DCI_DATA                = 0x0032;
constexpr WORD CMD_GET_MIB_TIMESTAMP       = 0x0033;
constexpr WORD CMD_GET_MIB                 = 0x0034;
constexpr WORD CMD_TEST_DCI_TRANSFORMATION = 0x0035;
constexpr WORD CMD_OPEN_LPP                = 0x0036;
constexpr WORD CMD_CREATE_OBJECT           = 0x0037;
constexpr WORD CMD_GET_EVENT_NAMES         = 0x0038;
constexpr WORD CMD_EVENT_NAME_LIST         = 0x0039;
constexpr WORD CMD_BIND_OBJECT             = 0x003A;
constexpr WORD CMD_UNBIND_OBJECT           = 0x003B;
constexpr WORD CMD_UNINSTALL_AGENT_POLICY  = 0x003C;
constexpr WORD CMD_OPEN_SERVER_LOG         = 0x003D;
constexpr WORD CMD_CLOSE_SERVER_LOG        = 0x003E;
constexpr WORD CMD_QUERY_LOG               = 0x003F;
constexpr WORD CMD_AUTHENTICATE            = 0x0040;
constexpr WORD CMD_GET_PARAMETER           = 0x0041;
constexpr WORD CMD_GET_LIST                = 0x0042;
constexpr WORD CMD_ACTION                  = 0x0043;
constexpr WORD CMD_GET_CURRENT_USER_ATTR   = 0x0044;
constexpr WORD CMD_SET_CURRENT_USER_ATTR   = 0x0045;
constexpr WORD CMD_GET_ALL_ALARMS          = 0x0046;
constexpr WORD CMD_GET_ALARM               = 0x0047;
constexpr WORD CMD_ACK_ALARM               = 0x0048;
constexpr WORD CMD_ALARM_UPDATE            = 0x0049;
constexpr WORD CMD_ALARM_DATA              = 0x004A;
constexpr WORD CMD_DELETE_ALARM            = 0x004B;
constexpr WORD CMD_ADD_CLUSTER_NODE        = 0x004C;
constexpr WORD CMD_LOAD_ACTIONS            = 0x004E;
constexpr WORD CMD_ACTION_DB_UPDATE        = 0x004F;
constexpr WORD CMD_MODIFY_ACTION           = 0x0050;
constexpr WORD CMD_CREATE_ACTION           = 0x0051;
constexpr WORD CMD_DELETE_ACTION           = 0x0052;
constexpr WORD CMD_ACTION_DATA             = 0x0053;
constexpr WORD CMD_GET_CONTAINER_CAT_LIST  = 0x0054;
constexpr WORD CMD_CONTAINER_CAT_DATA      = 0x0055;
constexpr WORD CMD_DELETE_CONTAINER_CAT    = 0x0056;
constexpr WORD CMD_CREATE_CONTAINER_CAT    = 0x0057;
constexpr WORD CMD_MODIFY_CONTAINER_CAT    = 0x0058;
constexpr WORD CMD_POLL_NODE               = 0x0059;
constexpr WORD CMD_POLLING_INFO            = 0x005A;
constexpr WORD CMD_COPY_DCI                = 0x005B;
constexpr WORD CMD_WAKEUP_NODE             = 0x005C;
constexpr WORD CMD_DELETE_EVENT_TEMPLATE   = 0x005D;
constexpr WORD CMD_GENERATE_EVENT_CODE     = 0x005E;
constexpr WORD CMD_CREATE_TRAP             = 0x0061;
constexpr WORD CMD_MODIFY_TRAP             = 0x0062;
constexpr WORD CMD_DELETE_TRAP             = 0x0063;
constexpr WORD CMD_LOAD_TRAP_CFG           = 0x0064;
constexpr WORD CMD_TRAP_CFG_RECORD         = 0x0065;
constexpr WORD CMD_QUERY_PARAMETER         = 0x0066;
constexpr WORD CMD_GET_SERVER_INFO         = 0x0067;
constexpr WORD CMD_SET_DCI_STATUS          = 0x0068;
constexpr WORD CMD_FILE_DATA               = 0x0069;
constexpr WORD CMD_TRANSFER_FILE           = 0x006A;
constexpr WORD CMD_UPGRADE_AGENT           = 0x006B;
constexpr WORD CMD_GET_PACKAGE_LIST        = 0x006C;
constexpr WORD CMD_PACKAGE_INFO            = 0x006D;
constexpr WORD CMD_REMOVE_PACKAGE          = 0x006E;
constexpr WORD CMD_INSTALL_PACKAGE         = 0x006F;
constexpr WORD CMD_LOCK_PACKAGE_DB         = 0x0070;
constexpr WORD CMD_UNLOCK_PACKAGE_DB       = 0x0071;
constexpr WORD CMD_ABORT_FILE_TRANSFER     = 0x0072;
constexpr WORD CMD_CHECK_NETWORK_SERVICE   = 0x0073;
constexpr WORD CMD_GET_AGENT_CONFIG        = 0x0074;
constexpr WORD CMD_UPDATE_AGENT_CONFIG     = 0x0075;
constexpr WORD CMD_GET_PARAMETER_LIST      = 0x0076;
constexpr WORD CMD_DEPLOY_PACKAGE          = 0x0077;
constexpr WORD CMD_INSTALLER_INFO          = 0x0078;
constexpr WORD CMD_GET_LAST_VALUES         = 0x0079;
constexpr WORD CMD_APPLY_TEMPLATE          = 0x007A;
constexpr WORD CMD_SET_USER_VARIABLE       = 0x007B;
constexpr WORD CMD_GET_USER_VARIABLE       = 0x007C;
constexpr WORD CMD_ENUM_USER_VARIABLES     = 0x007D;
constexpr WORD CMD_DELETE_USER_VARIABLE    = 0x007E;
constexpr WORD CMD_ADM_MESSAGE             = 0x007F;
constexpr WORD CMD_ADM_REQUEST             = 0x0080;
constexpr WORD CMD_CHANGE_IP_ADDR          = 0x0081;
constexpr WORD CMD_REQUEST_SESSION_KEY     = 0x0082;
constexpr WORD CMD_ENCRYPTED_MESSAGE       = 0x0083;
constexpr WORD CMD_SESSION_KEY             = 0x0084;
constexpr WORD CMD_REQUEST_ENCRYPTION      = 0x0085;
constexpr WORD CMD_GET_ROUTING_TABLE       = 0x0086;
constexpr WORD CMD_EXEC_TABLE_TOOL         = 0x0087;
constexpr WORD CMD_TABLE_DATA              = 0x0088;
constexpr WORD CMD_APPLY_LOG_POLICY        = 0x0089;
constexpr WORD CMD_CHANGE_SUBSCRIPTION     = 0x008A;
constexpr WORD CMD_GET_SYSLOG              = 0x008B;
constexpr WORD CMD_SYSLOG_RECORDS          = 0x008C;
constexpr WORD CMD_JOB_CHANGE_NOTIFICATION = 0x008D;
constexpr WORD CMD_DEPLOY_AGENT_POLICY     = 0x008E;
constexpr WORD CMD_LOG_DATA                = 0x008F;
constexpr WORD CMD_GET_OBJECT_TOOL_DETAILS = 0x0090;
constexpr WORD CMD_UPDATE_OBJECT_TOOL      = 0x0093;
constexpr WORD CMD_DELETE_OBJECT_TOOL      = 0x0094;
constexpr WORD CMD_SETUP_PROXY_CONNECTION  = 0x0095;
constexpr WORD CMD_GENERATE_OBJECT_TOOL_ID = 0x0096;
constexpr WORD CMD_GET_SERVER_STATS        = 0x0097;
constexpr WORD CMD_GET_SCRIPT_LIST         = 0x0098;
constexpr WORD CMD_GET_SCRIPT              = 0x0099;
constexpr WORD CMD_UPDATE_SCRIPT           = 0x009A;
constexpr WORD CMD_DELETE_SCRIPT           = 0x009B;
constexpr WORD CMD_RENAME_SCRIPT           = 0x009C;
constexpr WORD CMD_GET_SESSION_LIST        = 0x009D;
constexpr WORD CMD_KILL_SESSION            = 0x009E;
constexpr WORD CMD_GET_TRAP_LOG            = 0x009F;
constexpr WORD CMD_TRAP_LOG_RECORDS        = 0x00A0;
constexpr WORD CMD_START_SNMP_WALK         = 0x00A1;
constexpr WORD CMD_SNMP_WALK_DATA          = 0x00A2;
constexpr WORD CMD_GET_MAP_LIST            = 0x00A3;
constexpr WORD CMD_LOAD_MAP                = 0x00A4;
constexpr WORD CMD_SAVE_MAP                = 0x00A5;
constexpr WORD CMD_DELETE_MAP              = 0x00A6;
constexpr WORD CMD_RESOLVE_MAP_NAME        = 0x00A7;
constexpr WORD CMD_SUBMAP_DATA             = 0x00A8;
constexpr WORD CMD_UPLOAD_SUBMAP_BK_IMAGE  = 0x00A9;
constexpr WORD CMD_GET_SUBMAP_BK_IMAGE     = 0x00AA;
constexpr WORD CMD_GET_MODULE_LIST         = 0x00AB;
constexpr WORD CMD_UPDATE_MODULE_INFO      = 0x00AC;
constexpr WORD CMD_COPY_USER_VARIABLE      = 0x00AD;
constexpr WORD CMD_RESOLVE_DCI_NAMES       = 0x00AE;
constexpr WORD CMD_GET_MY_CONFIG           = 0x00AF;
constexpr WORD CMD_GET_AGENT_CFG_LIST      = 0x00B0;
constexpr WORD CMD_OPEN_AGENT_CONFIG       = 0x00B1;
constexpr WORD CMD_SAVE_AGENT_CONFIG       = 0x00B2;
constexpr WORD CMD_DELETE_AGENT_CONFIG     = 0x00B3;
constexpr WORD CMD_SWAP_AGENT_CONFIGS      = 0x00B4;
constexpr WORD CMD_TERMINATE_ALARM         = 0x00B5;
constexpr WORD CMD_GET_VADE_CAPS           = 0x00B6;
constexpr WORD CMD_VADE_CAPS               = 0x00B7;
constexpr WORD CMD_GET_OBJECT_COMMENTS     = 0x00B8;
constexpr WORD CMD_UPDATE_OBJECT_COMMENTS  = 0x00B9;
constexpr WORD CMD_ENABLE_AGENT_TRAPS      = 0x00BA;
constexpr WORD CMD_PUSH_DCI_DATA           = 0x00BB;
constexpr WORD CMD_GET_ADDR_LIST           = 0x00BC;
constexpr WORD CMD_SET_ADDR_LIST           = 0x00BD;
constexpr WORD CMD_RESET_COMPONENT         = 0x00BE;
constexpr WORD CMD_GET_DCI_EVENTS_LIST     = 0x00BF;
constexpr WORD CMD_EXPORT_CONFIGURATION    = 0x00C0;
constexpr WORD CMD_IMPORT_CONFIGURATION    = 0x00C1;
constexpr WORD CMD_GET_TRAP_CFG_RO         = 0x00C2;
constexpr WORD CMD_SNMP_REQUEST            = 0x00C3;
constexpr WORD CMD_GET_DCI_INFO            = 0x00C4;
constexpr WORD CMD_GET_GRAPH_LIST          = 0x00C5;
constexpr WORD CMD_DEFINE_GRAPH            = 0x00C6;
constexpr WORD CMD_DELETE_GRAPH            = 0x00C7;
constexpr WORD CMD_GET_PERFTAB_DCI_LIST    = 0x00C8;
constexpr WORD CMD_ADD_CA_CERTIFICATE      = 0x00C9;
constexpr WORD CMD_DELETE_CERTIFICATE      = 0x00CA;
constexpr WORD CMD_GET_CERT_LIST           = 0x00CB;
constexpr WORD CMD_UPDATE_CERT_COMMENTS    = 0x00CC;
constexpr WORD CMD_QUERY_L2_TOPOLOGY       = 0x00CD;
constexpr WORD CMD_AUDIT_RECORD            = 0x00CE;
constexpr WORD CMD_GET_AUDIT_LOG           = 0x00CF;
constexpr WORD CMD_SEND_SMS                = 0x00D0;
constexpr WORD CMD_GET_COMMUNITY_LIST      = 0x00D1;
constexpr WORD CMD_UPDATE_COMMUNITY_LIST   = 0x00D2;
constexpr WORD CMD_GET_SITUATION_LIST      = 0x00D3;
constexpr WORD CMD_DELETE_SITUATION        = 0x00D4;
constexpr WORD CMD_CREATE_SITUATION        = 0x00D5;
constexpr WORD CMD_DEL_SITUATION_INSTANCE  = 0x00D6;
constexpr WORD CMD_UPDATE_SITUATION        = 0x00D7;
constexpr WORD CMD_SITUATION_DATA          = 0x00D8;
constexpr WORD CMD_SITUATION_CHANGE        = 0x00D9;
constexpr WORD CMD_CREATE_MAP              = 0x00DA;
constexpr WORD CMD_WEBMAP_ADD              = 0x00DB;
constexpr WORD CMD_WEBMAP_UPDATE_PROPS     = 0x00DC;
constexpr WORD CMD_WEBMAP_UPDATE_DATA      = 0x00DD;
constexpr WORD CMD_WEBMAP_DELETE           = 0x00DE;
constexpr WORD CMD_WEBMAP_GET_DATA         = 0x00DF;
constexpr WORD CMD_WEBMAP_GET_LIST         = 0x00E0;
constexpr WORD CMD_CONFIG_SET_CLOB         = 0x00E1;
constexpr WORD CMD_CONFIG_GET_CLOB         = 0x00E2;
constexpr WORD CMD_RENAME_MAP              = 0x00E3;
constexpr WORD CMD_CLEAR_DCI_DATA          = 0x00E4;
constexpr WORD CMD_ISC_CONNECT_TO_SERVICE  = 0x00E8;
constexpr WORD CMD_REGISTER_AGENT          = 0x00E9;
constexpr WORD CMD_GET_SERVER_FILE         = 0x00EA;
constexpr WORD CMD_FORWARD_EVENT           = 0x00EB;
constexpr WORD CMD_GET_USM_CREDENTIALS     = 0x00EC;
constexpr WORD CMD_UPDATE_USM_CREDENTIALS  = 0x00ED;
constexpr WORD CMD_GET_DCI_THRESHOLDS      = 0x00EE;

// Variables of a Table (core.h) in its messages. Column i is described by VID_COLUMN_DEF_BASE + 10 * i (name) and + 1
// (format); the k-th cell a message carries is VID_CELL_BASE + k.
constexpr DWORD VID_ROWS_IN_MESSAGE = 167;  // DT_INT32, every message
constexpr DWORD VID_TITLE = 168;            // DT_STRING, every message ("" for no title)
constexpr DWORD VID_TOTAL_ROWS = 328;       // DT_INT32, first message only
constexpr DWORD VID_TOTAL_COLUMNS = 329;    // DT_INT32, first message only
constexpr DWORD VID_FIRST_ROW_INDEX = 340;  // DT_INT32, every message
constexpr DWORD VID_COLUMN_DEF_BASE = 0x10000000;
constexpr DWORD VID_CELL_BASE = 0x20000000;

// Variables of a GeoLocation (util.h) in its message.
constexpr DWORD VID_GEO_TYPE = 342;       // DT_INT16: the type code, low 16 bits
constexpr DWORD VID_GEO_LATITUDE = 343;   // DT_FLOAT
constexpr DWORD VID_GEO_LONGITUDE = 344;  // DT_FLOAT

// Writes the name of code into buffer, which holds at least 64 bytes, and returns buffer. A code without a
// name in the table gives "CMD_0x%04X". Thread-safe.
ZIVOZAZOR_API char *VADEMessageCodeName(WORD code, char *buffer);

// The double whose 8 bytes are those of value in reverse order.
ZIVOZAZOR_API double __bswap_double(double value);

// Swaps in place the two bytes of every unit of text before its zero unit; a null text is left alone.
ZIVOZAZOR_API void __bswap_wstr(WCHAR *text);

namespace zivozazor::detail {
class VariableIndex;
}

// A structured message: header fields and variables in the order they were first set, each identifier at
// most once. Not locked: one thread uses an object at a time. Create with new, release with delete.
// Texts given and returned are UTF-8; inside the message they are UTF-16. Out of memory, a setter stores
// nothing and leaves the message as it was; a getter that allocates returns null.
class ZIVOZAZOR_API DAZOMessage {
 public:
  // An empty message: code, flags and id 0, no variables, built with the given protocol version.
  explicit DAZOMessage(int version = 2);
  // A deep copy of source (header fields, version and every variable in order); a null source gives an
  // empty message of version 2. Out of memory, the copy has the header fields and no variables.
  explicit DAZOMessage(DAZOMessage *source);
  // Parses the records of a wire message of raw->size bytes (the caller guarantees that many) with the
  // given protocol version. Malformed input is never an error: reading stops at the first record that
  // does not fit, or after count records; the records read before are kept. A null raw gives an empty
  // message. Out of memory, the message has the header fields and no variables.
  DAZOMessage(DAZO_MESSAGE *raw, int version);
  ~DAZOMessage();

  DAZOMessage(const DAZOMessage &) = delete;
  DAZOMessage &operator=(const DAZOMessage &) = delete;

  // Header fields, kept as given; the code and id travel unchanged in the wire and XML forms.
  WORD GetCode() const { return m_code; }
  void SetCode(WORD code) { m_code = code; }
  DWORD GetId() const { return m_id; }
  void SetId(DWORD id) { m_id = id; }
  // The flags read and set; a flag once set stays set.
  BOOL IsEndOfSequence() const { return (m_flags & MSG_FLAG_END_OF_SEQUENCE) ? TRUE : FALSE; }
  BOOL IsReverseOrder() const { return (m_flags & MSG_FLAG_REVERSE_ORDER) ? TRUE : FALSE; }
  void SetEndOfSequence() { m_flags |= MSG_FLAG_END_OF_SEQUENCE; }
  void SetReverseOrderFlag() { m_flags |= MSG_FLAG_REVERSE_ORDER; }
  // The message will be sent in clear even on an encrypted connection.
  void DisableEncryption() { m_flags |= MSG_FLAG_DONT_ENCRYPT; }
  // TRUE when a variable with this identifier exists, whatever its type.
  BOOL IsVariableExist(DWORD id) { return FindVariable(id) != kNotFound ? TRUE : FALSE; }

  // Each setter replaces the variable of the same identifier in its position, whatever its old type, or
  // appends a new one.
  void SetVariable(DWORD id, WORD value) { Set(id, DT_INT16, &value, 0); }
  void SetVariable(DWORD id, DWORD value) { Set(id, DT_INT32, &value, 0); }
  void SetVariable(DWORD id, QWORD value) { Set(id, DT_INT64, &value, 0); }
  void SetVariable(DWORD id, double value) { Set(id, DT_FLOAT, &value, 0); }
  // Stores the UTF-8 text as UTF-16 (ill-formed bytes become U+FFFD); a null text stores an empty one, and
  // a text too long for the 32-bit length field stores nothing.
  void SetVariable(DWORD id, const char *text) { Set(id, DT_STRING, text, 0); }
  // Stores a copy of size bytes of data; a null data stores size zero bytes.
  void SetVariable(DWORD id, BYTE *data, DWORD size) { Set(id, DT_BINARY, data, size); }
  // Stores count values as a binary variable, each big-endian. A count of 2^30 or more stores nothing.
  void SetVariableToInt32Array(DWORD id, DWORD count, DWORD *values);
  // Stores the whole file as a binary variable. FALSE, with the message unchanged, when the file cannot
  // be opened or sized or holds 4 GiB or more, or memory runs out; FALSE with the variable stored but
  // incomplete when reading falls short.
  BOOL SetVariableFromFile(DWORD id, const char *path);

  // Getters find a variable only when both identifier and type match; otherwise they return 0 or 0.0.
  DWORD GetVariableLong(DWORD id);
  WORD GetVariableShort(DWORD id);
  // The int16 value sign-extended: a stored 0xFFFF gives -1.
  LONG GetVariableShortAsInt32(DWORD id) { return static_cast<int16_t>(GetVariableShort(id)); }
  QWORD GetVariableInt64(DWORD id);
  double GetVariableDouble(DWORD id);
  // With a buffer: as many whole characters of the text as fit in size - 1 bytes, always terminated; a
  // missing text gives an empty one; returns buffer, or null when size is 0. Without a buffer: the whole
  // text in a malloc'ed block the caller frees, or null when the variable is missing or memory runs out.
  char *GetVariableStr(DWORD id, char *buffer = nullptr, DWORD size = 0);
  // Returns the stored length (0 when missing) and copies at most size bytes into buffer when given.
  DWORD GetVariableBinary(DWORD id, BYTE *buffer, DWORD size);
  // Copies at most count elements into buffer in host order and returns the number of elements stored,
  // which can exceed count; 0 when missing.
  DWORD GetVariableInt32Array(DWORD id, DWORD count, DWORD *buffer);

  // The wire form in a malloc'ed block the caller frees; padding bytes are zero. Null when the message
  // would reach 4 GiB or the block cannot be allocated.
  DAZO_MESSAGE *CreateMessage();
  // Releases every variable; the header fields stay.
  void DeleteAllVariables();

  // XML form
  // Builds the message from an XML document in UTF-8 (root "vade"): version, code, id and variables; the
  // flags stay 0. Never fails: a malformed document keeps what was read before the fault, and a document
  // that declares entities, nests deeper than 64 elements, or holds a value above 64 MiB or an attribute
  // above 64 KiB is read up to that point only. An empty value stores nothing. A variable element without
  // a known type name takes the type of the one before it; for the first, its value is not stored. Of
  // repeated ids the first value stored is kept, as getters of a wire message find the first. A null xml
  // gives an empty message of version 2.
  explicit DAZOMessage(const char *xml);
  // The XML form in a malloc'ed block the caller frees. Values are written whole, a double so that strtod
  // reads it back the same. Characters XML 1.0 cannot carry (controls other than tab, line feed and
  // carriage return; U+FFFE, U+FFFF) are written as U+FFFD. A variable of a type above 5 is written with
  // its type number as its type and an empty value, so that reading the document back skips it. Null
  // when memory runs out.
  char *CreateXML();

 private:
  // The reader's steps, called from its Expat handlers with the reader's parse state.
  void ProcessXMLToken(void *state, const char **attributes);
  void ProcessXMLData(void *state);
  static void XMLStartElement(void *state, const char *name, const char **attributes);
  static void XMLEndElement(void *state, const char *name);
  static void XMLCharacterData(void *state, const char *text, int length);

  static constexpr DWORD kNotFound = 0xFFFFFFFF;

  // Index of the variable with this identifier (the first one, should a received message repeat it), or
  // kNotFound.
  DWORD FindVariable(DWORD id);
  // Stores a variable of one of the six types and returns its value (the int16 field for DT_INT16, else
  // offset 8 of the record); null for another type. DT_STRING takes UTF-8 text; size is used only for
  // DT_BINARY, where a null value reserves size zero bytes.
  void *Set(DWORD id, BYTE type, const void *value, DWORD size);
  // The value of the variable with this identifier and type (same offsets as Set), or null.
  void *Get(DWORD id, BYTE type);
  bool AppendRecord(DAZO_VARIABLE *record);
  bool BuildIndex();
  void DropIndex();
  // Record blocks: a record of up to kPooledRecord bytes lives in the chunks of the message's pool, a
  // longer one in a block of its own. Null when memory runs out.
  DAZO_VARIABLE *NewRecord(size_t length, bool zeroPadding = true);
  bool AddChunk(size_t bytes);
  void ReleaseRecord(DAZO_VARIABLE *record);
  void CompactPool();
  bool ReserveSlots(DWORD count);

  WORD m_code;
  WORD m_flags;
  DWORD m_id;
  DWORD m_count;
  DAZO_VARIABLE **m_variables;  // records in wire order (big-endian), zero bytes up to a multiple of 8
  int m_version;
  DWORD m_capacity;                          // slots of m_variables
  zivozazor::detail::VariableIndex *m_index;  // built once a message holds many variables
  BYTE *m_chunk;          // newest pool chunk; each starts with a pointer to the one before
  size_t m_chunkUsed;     // bytes of m_chunk in use, its link included
  size_t m_chunkSize;
  size_t m_poolBytes;     // bytes of records placed in the pool, replaced ones included
  size_t m_poolGarbage;   // bytes of replaced records still in the pool
  DWORD m_ownBlocks;      // records in blocks of their own
  QWORD m_idBits;         // one bit per hash of each identifier held: most misses skip the search
};


// ---- Message wait queue ----
namespace zivozazor::detail {
struct WaitQueueState;
}

// One queued reply. kind 0: a DAZOMessage object; 1: a raw DAZO_MESSAGE in a malloc'ed block.
struct WAIT_QUEUE_ELEMENT {
  WORD code;
  WORD kind;
  DWORD id;
  DWORD ttl;  // milliseconds left, counted down by the housekeeper in steps of 200
  void *message;
};

// Where a connection's reading thread puts replies and requesting threads wait for the reply with their
// code and request id. A housekeeping thread (run under the crash handler) discards replies nobody
// collects once their hold time (30,000 ms by default) has passed. All members are thread-safe; destroy
// the queue only once no thread waits on it or puts into it. Not copyable.
class ZIVOZAZOR_API MsgWaitQueue {
 public:
  MsgWaitQueue();
  // Stops and joins the housekeeper and discards every queued message.
  ~MsgWaitQueue();
  MsgWaitQueue(const MsgWaitQueue &) = delete;
  MsgWaitQueue &operator=(const MsgWaitQueue &) = delete;

  // Queues a message object and wakes the waiters; the queue owns it from the call on (and deletes it
  // at once should memory for the queue run out). A null message is ignored.
  void Put(DAZOMessage *message);
  // Queues a raw message in a malloc'ed block, which the queue frees; its code and id header fields are
  // read as they stand in memory, so the caller converts those two to host order first.
  void Put(DAZO_MESSAGE *message);
  // The oldest queued object with this code and id, waiting up to timeout ms for one (0: one look);
  // null on time-out. The caller owns and deletes the result. Waits run on the monotonic clock.
  DAZOMessage *WaitForMessage(WORD code, DWORD id, DWORD timeout);
  // The same for raw messages; the caller frees the result.
  DAZO_MESSAGE *WaitForRawMessage(WORD code, DWORD id, DWORD timeout);
  // Discards every queued message; waiting threads go on waiting.
  void Clear();
  // The hold time of the messages put from now on.
  void SetHoldTime(DWORD milliseconds);

 private:
  void Lock();
  void Unlock();
  void *WaitForMessageInternal(WORD kind, WORD code, DWORD id, DWORD timeout);
  void PutElement(WORD kind, WORD code, DWORD id, void *message);
  void HousekeeperThread();
  static unsigned MWQThreadStarter(void *queue);

  zivozazor::detail::WaitQueueState *m_state;  // null only when memory ran out in the constructor
};
// (end of Message wait queue)

#endif  // ZIVOZAZOR_PROTOCOL_H
