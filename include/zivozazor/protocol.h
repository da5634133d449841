/// \file
/// \brief zivozazor: message protocol. VADE messages in wire form and as objects, and the names of their codes.
///
/// DAZOMessage objects are not locked (one thread uses an object at a time); MsgWaitQueue is shared by a
/// connection's reading thread and any number of requesting threads. Nothing here is async-signal-safe.
#ifndef ZIVOZAZOR_PROTOCOL_H
#define ZIVOZAZOR_PROTOCOL_H

#include <byteswap.h>  // __bswap_64 comes from glibc

#include <zivozazor/types.h>

#include <type_traits>

/// Header of a message in wire form; every field is big-endian on the wire. A structured message is
/// followed by count variable records, a binary message by count raw bytes, a control message by nothing.
/// size covers the header, the payload and all padding.
struct DAZO_MESSAGE {
  WORD code;    ///< the message code (CMD_*)
  WORD flags;   ///< MSG_FLAG_* bits
  DWORD size;   ///< bytes of the whole message; the library pads what it builds to a multiple of 8
  DWORD id;     ///< the request id a reply repeats
  DWORD count;  ///< variable records, raw bytes (binary) or control data (control)
};
static_assert(sizeof(DAZO_MESSAGE) == 16, "the wire header is 16 bytes");

/// Layout of one variable record. On the wire it is big-endian and may start at any offset (protocol 1), so
/// read wire records with memcpy. A record is exactly as long as its type needs: 8 bytes (int16 and unknown
/// types), 12 (int32), 16 (int64, float), or 12 plus the length of a string or binary value.
struct DAZO_VARIABLE {
  DWORD id;      ///< the variable identifier (VID_*)
  BYTE type;     ///< DT_*
  BYTE padding;  ///< zero in what the library builds
  WORD int16;  ///< the value of a DT_INT16 record
  /// The value of every other type.
  union {
    DWORD int32;  ///< DT_INT32
    QWORD int64;  ///< DT_INT64
    double real;  ///< DT_FLOAT
    /// DT_STRING: UTF-16 text.
    struct {
      DWORD length;  ///< in bytes: twice the number of UTF-16 units
      WCHAR value[2];  ///< the first units; the record holds length bytes of them
    } string;
    /// DT_BINARY: raw bytes.
    struct {
      DWORD length;   ///< in bytes
      BYTE value[4];  ///< the first bytes; the record holds length bytes of them
    } binary;
  } data;
};

// Data types of variable records. Records of types 6 to 255 are carried unchanged.
constexpr BYTE DT_INT32 = 0;   ///< Data type: a 32-bit integer.
constexpr BYTE DT_STRING = 1;  ///< Data type: UTF-16 text with its byte length.
constexpr BYTE DT_INT64 = 2;   ///< Data type: a 64-bit integer.
constexpr BYTE DT_INT16 = 3;   ///< Data type: a 16-bit integer, inside the record's header.
constexpr BYTE DT_BINARY = 4;  ///< Data type: bytes with their length.
constexpr BYTE DT_FLOAT = 5;   ///< Data type: an IEEE 754 double.

/// Flag bits of the message header. No operation clears a flag.
constexpr WORD MSG_FLAG_BINARY = 0x0001;           ///< raw payload of count bytes
constexpr WORD MSG_FLAG_END_OF_FILE = 0x0002;      ///< last chunk of a file transfer
constexpr WORD MSG_FLAG_DONT_ENCRYPT = 0x0004;     ///< sent in clear even on an encrypted connection
constexpr WORD MSG_FLAG_END_OF_SEQUENCE = 0x0008;  ///< last message of a multi-message answer
constexpr WORD MSG_FLAG_REVERSE_ORDER = 0x0010;    ///< a marker for the users of the message
constexpr WORD MSG_FLAG_CONTROL = 0x0020;          ///< header only; count carries the control data

/// Message codes. 0x004D, 0x005F, 0x0060, 0x0091, 0x0092 and 0x00E5 to 0x00E7 have no constant.
constexpr WORD CMD_LOGIN                   = 0x0001;  ///< login
constexpr WORD CMD_LOGIN_RESP              = 0x0002;  ///< login resp
constexpr WORD CMD_KEEPALIVE               = 0x0003;  ///< keepalive
constexpr WORD CMD_SET_ALARM_HD_STATE      = 0x0004;  ///< set alarm hd state
constexpr WORD CMD_GET_OBJECTS             = 0x0005;  ///< get objects
constexpr WORD CMD_OBJECT                  = 0x0006;  ///< object
constexpr WORD CMD_DELETE_OBJECT           = 0x0007;  ///< delete object
constexpr WORD CMD_MODIFY_OBJECT           = 0x0008;  ///< modify object
constexpr WORD CMD_OBJECT_LIST_END         = 0x0009;  ///< object list end
constexpr WORD CMD_OBJECT_UPDATE           = 0x000A;  ///< object update
constexpr WORD CMD_GET_EVENTS              = 0x000B;  ///< get events
constexpr WORD CMD_EVENTLOG_RECORDS        = 0x000C;  ///< eventlog records
constexpr WORD CMD_GET_CONFIG_VARLIST      = 0x000D;  ///< get config varlist
constexpr WORD CMD_SET_CONFIG_VARIABLE     = 0x000E;  ///< set config variable
constexpr WORD CMD_GET_OBJECT_TOOLS        = 0x000F;  ///< get object tools
constexpr WORD CMD_EXECUTE_ACTION          = 0x0010;  ///< execute action
constexpr WORD CMD_DELETE_CONFIG_VARIABLE  = 0x0011;  ///< delete config variable
constexpr WORD CMD_NOTIFY                  = 0x0012;  ///< notify
constexpr WORD CMD_TRAP                    = 0x0013;  ///< trap
constexpr WORD CMD_OPEN_EPP                = 0x0014;  ///< open epp
constexpr WORD CMD_CLOSE_EPP               = 0x0015;  ///< close epp
constexpr WORD CMD_SAVE_EPP                = 0x0016;  ///< save epp
constexpr WORD CMD_EPP_RECORD              = 0x0017;  ///< epp record
constexpr WORD CMD_EVENT_DB_UPDATE         = 0x0018;  ///< event db update
constexpr WORD CMD_TRAP_CFG_UPDATE         = 0x0019;  ///< trap cfg update
constexpr WORD CMD_SET_EVENT_INFO          = 0x001A;  ///< set event info
constexpr WORD CMD_EVENT_DB_RECORD         = 0x001B;  ///< event db record
constexpr WORD CMD_LOAD_EVENT_DB           = 0x001C;  ///< load event db
constexpr WORD CMD_REQUEST_COMPLETED       = 0x001D;  ///< request completed
constexpr WORD CMD_LOAD_USER_DB            = 0x001E;  ///< load user db
constexpr WORD CMD_USER_DATA               = 0x001F;  ///< user data
constexpr WORD CMD_GROUP_DATA              = 0x0020;  ///< group data
constexpr WORD CMD_USER_DB_EOF             = 0x0021;  ///< user db eof
constexpr WORD CMD_UPDATE_USER             = 0x0022;  ///< update user
constexpr WORD CMD_DELETE_USER             = 0x0023;  ///< delete user
constexpr WORD CMD_CREATE_USER             = 0x0024;  ///< create user
constexpr WORD CMD_LOCK_USER_DB            = 0x0025;  ///< lock user db
constexpr WORD CMD_UNLOCK_USER_DB          = 0x0026;  ///< unlock user db
constexpr WORD CMD_USER_DB_UPDATE          = 0x0027;  ///< user db update
constexpr WORD CMD_SET_PASSWORD            = 0x0028;  ///< set password
constexpr WORD CMD_GET_NODE_DCI_LIST       = 0x0029;  ///< get node dci list
constexpr WORD CMD_NODE_DCI                = 0x002A;  ///< node dci
constexpr WORD CMD_GET_LOG_DATA            = 0x002B;  ///< get log data
constexpr WORD CMD_DELETE_NODE_DCI         = 0x002C;  ///< delete node dci
constexpr WORD CMD_MODIFY_NODE_DCI         = 0x002D;  ///< modify node dci
constexpr WORD CMD_UNLOCK_NODE_DCI_LIST    = 0x002E;  ///< unlock node dci list
constexpr WORD CMD_SET_OBJECT_MGMT_STATUS  = 0x002F;  ///< set object mgmt status
constexpr WORD CMD_CREATE_NEW_DCI          = 0x0030;  ///< create new dci
constexpr WORD CMD_GET_DCI_DATA            = 0x0031;  ///< get dci data
constexpr WORD CMD_DCI_DATA                = 0x0032;  ///< dci data
constexpr WORD CMD_GET_MIB_TIMESTAMP       = 0x0033;  ///< get mib timestamp
constexpr WORD CMD_GET_MIB                 = 0x0034;  ///< get mib
constexpr WORD CMD_TEST_DCI_TRANSFORMATION = 0x0035;  ///< test dci transformation
constexpr WORD CMD_OPEN_LPP                = 0x0036;  ///< open lpp
constexpr WORD CMD_CREATE_OBJECT           = 0x0037;  ///< create object
constexpr WORD CMD_GET_EVENT_NAMES         = 0x0038;  ///< get event names
constexpr WORD CMD_EVENT_NAME_LIST         = 0x0039;  ///< event name list
constexpr WORD CMD_BIND_OBJECT             = 0x003A;  ///< bind object
constexpr WORD CMD_UNBIND_OBJECT           = 0x003B;  ///< unbind object
constexpr WORD CMD_UNINSTALL_AGENT_POLICY  = 0x003C;  ///< uninstall agent policy
constexpr WORD CMD_OPEN_SERVER_LOG         = 0x003D;  ///< open server log
constexpr WORD CMD_CLOSE_SERVER_LOG        = 0x003E;  ///< close server log
constexpr WORD CMD_QUERY_LOG               = 0x003F;  ///< query log
constexpr WORD CMD_AUTHENTICATE            = 0x0040;  ///< authenticate
constexpr WORD CMD_GET_PARAMETER           = 0x0041;  ///< get parameter
constexpr WORD CMD_GET_LIST                = 0x0042;  ///< get list
constexpr WORD CMD_ACTION                  = 0x0043;  ///< action
constexpr WORD CMD_GET_CURRENT_USER_ATTR   = 0x0044;  ///< get current user attr
constexpr WORD CMD_SET_CURRENT_USER_ATTR   = 0x0045;  ///< set current user attr
constexpr WORD CMD_GET_ALL_ALARMS          = 0x0046;  ///< get all alarms
constexpr WORD CMD_GET_ALARM               = 0x0047;  ///< get alarm
constexpr WORD CMD_ACK_ALARM               = 0x0048;  ///< ack alarm
constexpr WORD CMD_ALARM_UPDATE            = 0x0049;  ///< alarm update
constexpr WORD CMD_ALARM_DATA              = 0x004A;  ///< alarm data
constexpr WORD CMD_DELETE_ALARM            = 0x004B;  ///< delete alarm
constexpr WORD CMD_ADD_CLUSTER_NODE        = 0x004C;  ///< add cluster node
constexpr WORD CMD_LOAD_ACTIONS            = 0x004E;  ///< load actions
constexpr WORD CMD_ACTION_DB_UPDATE        = 0x004F;  ///< action db update
constexpr WORD CMD_MODIFY_ACTION           = 0x0050;  ///< modify action
constexpr WORD CMD_CREATE_ACTION           = 0x0051;  ///< create action
constexpr WORD CMD_DELETE_ACTION           = 0x0052;  ///< delete action
constexpr WORD CMD_ACTION_DATA             = 0x0053;  ///< action data
constexpr WORD CMD_GET_CONTAINER_CAT_LIST  = 0x0054;  ///< get container cat list
constexpr WORD CMD_CONTAINER_CAT_DATA      = 0x0055;  ///< container cat data
constexpr WORD CMD_DELETE_CONTAINER_CAT    = 0x0056;  ///< delete container cat
constexpr WORD CMD_CREATE_CONTAINER_CAT    = 0x0057;  ///< create container cat
constexpr WORD CMD_MODIFY_CONTAINER_CAT    = 0x0058;  ///< modify container cat
constexpr WORD CMD_POLL_NODE               = 0x0059;  ///< poll node
constexpr WORD CMD_POLLING_INFO            = 0x005A;  ///< polling info
constexpr WORD CMD_COPY_DCI                = 0x005B;  ///< copy dci
constexpr WORD CMD_WAKEUP_NODE             = 0x005C;  ///< wakeup node
constexpr WORD CMD_DELETE_EVENT_TEMPLATE   = 0x005D;  ///< delete event template
constexpr WORD CMD_GENERATE_EVENT_CODE     = 0x005E;  ///< generate event code
constexpr WORD CMD_CREATE_TRAP             = 0x0061;  ///< create trap
constexpr WORD CMD_MODIFY_TRAP             = 0x0062;  ///< modify trap
constexpr WORD CMD_DELETE_TRAP             = 0x0063;  ///< delete trap
constexpr WORD CMD_LOAD_TRAP_CFG           = 0x0064;  ///< load trap cfg
constexpr WORD CMD_TRAP_CFG_RECORD         = 0x0065;  ///< trap cfg record
constexpr WORD CMD_QUERY_PARAMETER         = 0x0066;  ///< query parameter
constexpr WORD CMD_GET_SERVER_INFO         = 0x0067;  ///< get server info
constexpr WORD CMD_SET_DCI_STATUS          = 0x0068;  ///< set dci status
constexpr WORD CMD_FILE_DATA               = 0x0069;  ///< file data
constexpr WORD CMD_TRANSFER_FILE           = 0x006A;  ///< transfer file
constexpr WORD CMD_UPGRADE_AGENT           = 0x006B;  ///< upgrade agent
constexpr WORD CMD_GET_PACKAGE_LIST        = 0x006C;  ///< get package list
constexpr WORD CMD_PACKAGE_INFO            = 0x006D;  ///< package info
constexpr WORD CMD_REMOVE_PACKAGE          = 0x006E;  ///< remove package
constexpr WORD CMD_INSTALL_PACKAGE         = 0x006F;  ///< install package
constexpr WORD CMD_LOCK_PACKAGE_DB         = 0x0070;  ///< lock package db
constexpr WORD CMD_UNLOCK_PACKAGE_DB       = 0x0071;  ///< unlock package db
constexpr WORD CMD_ABORT_FILE_TRANSFER     = 0x0072;  ///< abort file transfer
constexpr WORD CMD_CHECK_NETWORK_SERVICE   = 0x0073;  ///< check network service
constexpr WORD CMD_GET_AGENT_CONFIG        = 0x0074;  ///< get agent config
constexpr WORD CMD_UPDATE_AGENT_CONFIG     = 0x0075;  ///< update agent config
constexpr WORD CMD_GET_PARAMETER_LIST      = 0x0076;  ///< get parameter list
constexpr WORD CMD_DEPLOY_PACKAGE          = 0x0077;  ///< deploy package
constexpr WORD CMD_INSTALLER_INFO          = 0x0078;  ///< installer info
constexpr WORD CMD_GET_LAST_VALUES         = 0x0079;  ///< get last values
constexpr WORD CMD_APPLY_TEMPLATE          = 0x007A;  ///< apply template
constexpr WORD CMD_SET_USER_VARIABLE       = 0x007B;  ///< set user variable
constexpr WORD CMD_GET_USER_VARIABLE       = 0x007C;  ///< get user variable
constexpr WORD CMD_ENUM_USER_VARIABLES     = 0x007D;  ///< enum user variables
constexpr WORD CMD_DELETE_USER_VARIABLE    = 0x007E;  ///< delete user variable
constexpr WORD CMD_ADM_MESSAGE             = 0x007F;  ///< adm message
constexpr WORD CMD_ADM_REQUEST             = 0x0080;  ///< adm request
constexpr WORD CMD_CHANGE_IP_ADDR          = 0x0081;  ///< change ip addr
constexpr WORD CMD_REQUEST_SESSION_KEY     = 0x0082;  ///< request session key
constexpr WORD CMD_ENCRYPTED_MESSAGE       = 0x0083;  ///< encrypted message
constexpr WORD CMD_SESSION_KEY             = 0x0084;  ///< session key
constexpr WORD CMD_REQUEST_ENCRYPTION      = 0x0085;  ///< request encryption
constexpr WORD CMD_GET_ROUTING_TABLE       = 0x0086;  ///< get routing table
constexpr WORD CMD_EXEC_TABLE_TOOL         = 0x0087;  ///< exec table tool
constexpr WORD CMD_TABLE_DATA              = 0x0088;  ///< table data
constexpr WORD CMD_APPLY_LOG_POLICY        = 0x0089;  ///< apply log policy
constexpr WORD CMD_CHANGE_SUBSCRIPTION     = 0x008A;  ///< change subscription
constexpr WORD CMD_GET_SYSLOG              = 0x008B;  ///< get syslog
constexpr WORD CMD_SYSLOG_RECORDS          = 0x008C;  ///< syslog records
constexpr WORD CMD_JOB_CHANGE_NOTIFICATION = 0x008D;  ///< job change notification
constexpr WORD CMD_DEPLOY_AGENT_POLICY     = 0x008E;  ///< deploy agent policy
constexpr WORD CMD_LOG_DATA                = 0x008F;  ///< log data
constexpr WORD CMD_GET_OBJECT_TOOL_DETAILS = 0x0090;  ///< get object tool details
constexpr WORD CMD_UPDATE_OBJECT_TOOL      = 0x0093;  ///< update object tool
constexpr WORD CMD_DELETE_OBJECT_TOOL      = 0x0094;  ///< delete object tool
constexpr WORD CMD_SETUP_PROXY_CONNECTION  = 0x0095;  ///< setup proxy connection
constexpr WORD CMD_GENERATE_OBJECT_TOOL_ID = 0x0096;  ///< generate object tool id
constexpr WORD CMD_GET_SERVER_STATS        = 0x0097;  ///< get server stats
constexpr WORD CMD_GET_SCRIPT_LIST         = 0x0098;  ///< get script list
constexpr WORD CMD_GET_SCRIPT              = 0x0099;  ///< get script
constexpr WORD CMD_UPDATE_SCRIPT           = 0x009A;  ///< update script
constexpr WORD CMD_DELETE_SCRIPT           = 0x009B;  ///< delete script
constexpr WORD CMD_RENAME_SCRIPT           = 0x009C;  ///< rename script
constexpr WORD CMD_GET_SESSION_LIST        = 0x009D;  ///< get session list
constexpr WORD CMD_KILL_SESSION            = 0x009E;  ///< kill session
constexpr WORD CMD_GET_TRAP_LOG            = 0x009F;  ///< get trap log
constexpr WORD CMD_TRAP_LOG_RECORDS        = 0x00A0;  ///< trap log records
constexpr WORD CMD_START_SNMP_WALK         = 0x00A1;  ///< start snmp walk
constexpr WORD CMD_SNMP_WALK_DATA          = 0x00A2;  ///< snmp walk data
constexpr WORD CMD_GET_MAP_LIST            = 0x00A3;  ///< get map list
constexpr WORD CMD_LOAD_MAP                = 0x00A4;  ///< load map
constexpr WORD CMD_SAVE_MAP                = 0x00A5;  ///< save map
constexpr WORD CMD_DELETE_MAP              = 0x00A6;  ///< delete map
constexpr WORD CMD_RESOLVE_MAP_NAME        = 0x00A7;  ///< resolve map name
constexpr WORD CMD_SUBMAP_DATA             = 0x00A8;  ///< submap data
constexpr WORD CMD_UPLOAD_SUBMAP_BK_IMAGE  = 0x00A9;  ///< upload submap bk image
constexpr WORD CMD_GET_SUBMAP_BK_IMAGE     = 0x00AA;  ///< get submap bk image
constexpr WORD CMD_GET_MODULE_LIST         = 0x00AB;  ///< get module list
constexpr WORD CMD_UPDATE_MODULE_INFO      = 0x00AC;  ///< update module info
constexpr WORD CMD_COPY_USER_VARIABLE      = 0x00AD;  ///< copy user variable
constexpr WORD CMD_RESOLVE_DCI_NAMES       = 0x00AE;  ///< resolve dci names
constexpr WORD CMD_GET_MY_CONFIG           = 0x00AF;  ///< get my config
constexpr WORD CMD_GET_AGENT_CFG_LIST      = 0x00B0;  ///< get agent cfg list
constexpr WORD CMD_OPEN_AGENT_CONFIG       = 0x00B1;  ///< open agent config
constexpr WORD CMD_SAVE_AGENT_CONFIG       = 0x00B2;  ///< save agent config
constexpr WORD CMD_DELETE_AGENT_CONFIG     = 0x00B3;  ///< delete agent config
constexpr WORD CMD_SWAP_AGENT_CONFIGS      = 0x00B4;  ///< swap agent configs
constexpr WORD CMD_TERMINATE_ALARM         = 0x00B5;  ///< terminate alarm
constexpr WORD CMD_GET_VADE_CAPS           = 0x00B6;  ///< get vade caps
constexpr WORD CMD_VADE_CAPS               = 0x00B7;  ///< vade caps
constexpr WORD CMD_GET_OBJECT_COMMENTS     = 0x00B8;  ///< get object comments
constexpr WORD CMD_UPDATE_OBJECT_COMMENTS  = 0x00B9;  ///< update object comments
constexpr WORD CMD_ENABLE_AGENT_TRAPS      = 0x00BA;  ///< enable agent traps
constexpr WORD CMD_PUSH_DCI_DATA           = 0x00BB;  ///< push dci data
constexpr WORD CMD_GET_ADDR_LIST           = 0x00BC;  ///< get addr list
constexpr WORD CMD_SET_ADDR_LIST           = 0x00BD;  ///< set addr list
constexpr WORD CMD_RESET_COMPONENT         = 0x00BE;  ///< reset component
constexpr WORD CMD_GET_DCI_EVENTS_LIST     = 0x00BF;  ///< get dci events list
constexpr WORD CMD_EXPORT_CONFIGURATION    = 0x00C0;  ///< export configuration
constexpr WORD CMD_IMPORT_CONFIGURATION    = 0x00C1;  ///< import configuration
constexpr WORD CMD_GET_TRAP_CFG_RO         = 0x00C2;  ///< get trap cfg ro
constexpr WORD CMD_SNMP_REQUEST            = 0x00C3;  ///< snmp request
constexpr WORD CMD_GET_DCI_INFO            = 0x00C4;  ///< get dci info
constexpr WORD CMD_GET_GRAPH_LIST          = 0x00C5;  ///< get graph list
constexpr WORD CMD_DEFINE_GRAPH            = 0x00C6;  ///< define graph
constexpr WORD CMD_DELETE_GRAPH            = 0x00C7;  ///< delete graph
constexpr WORD CMD_GET_PERFTAB_DCI_LIST    = 0x00C8;  ///< get perftab dci list
constexpr WORD CMD_ADD_CA_CERTIFICATE      = 0x00C9;  ///< add ca certificate
constexpr WORD CMD_DELETE_CERTIFICATE      = 0x00CA;  ///< delete certificate
constexpr WORD CMD_GET_CERT_LIST           = 0x00CB;  ///< get cert list
constexpr WORD CMD_UPDATE_CERT_COMMENTS    = 0x00CC;  ///< update cert comments
constexpr WORD CMD_QUERY_L2_TOPOLOGY       = 0x00CD;  ///< query l2 topology
constexpr WORD CMD_AUDIT_RECORD            = 0x00CE;  ///< audit record
constexpr WORD CMD_GET_AUDIT_LOG           = 0x00CF;  ///< get audit log
constexpr WORD CMD_SEND_SMS                = 0x00D0;  ///< send sms
constexpr WORD CMD_GET_COMMUNITY_LIST      = 0x00D1;  ///< get community list
constexpr WORD CMD_UPDATE_COMMUNITY_LIST   = 0x00D2;  ///< update community list
constexpr WORD CMD_GET_SITUATION_LIST      = 0x00D3;  ///< get situation list
constexpr WORD CMD_DELETE_SITUATION        = 0x00D4;  ///< delete situation
constexpr WORD CMD_CREATE_SITUATION        = 0x00D5;  ///< create situation
constexpr WORD CMD_DEL_SITUATION_INSTANCE  = 0x00D6;  ///< del situation instance
constexpr WORD CMD_UPDATE_SITUATION        = 0x00D7;  ///< update situation
constexpr WORD CMD_SITUATION_DATA          = 0x00D8;  ///< situation data
constexpr WORD CMD_SITUATION_CHANGE        = 0x00D9;  ///< situation change
constexpr WORD CMD_CREATE_MAP              = 0x00DA;  ///< create map
constexpr WORD CMD_WEBMAP_ADD              = 0x00DB;  ///< webmap add
constexpr WORD CMD_WEBMAP_UPDATE_PROPS     = 0x00DC;  ///< webmap update props
constexpr WORD CMD_WEBMAP_UPDATE_DATA      = 0x00DD;  ///< webmap update data
constexpr WORD CMD_WEBMAP_DELETE           = 0x00DE;  ///< webmap delete
constexpr WORD CMD_WEBMAP_GET_DATA         = 0x00DF;  ///< webmap get data
constexpr WORD CMD_WEBMAP_GET_LIST         = 0x00E0;  ///< webmap get list
constexpr WORD CMD_CONFIG_SET_CLOB         = 0x00E1;  ///< config set clob
constexpr WORD CMD_CONFIG_GET_CLOB         = 0x00E2;  ///< config get clob
constexpr WORD CMD_RENAME_MAP              = 0x00E3;  ///< rename map
constexpr WORD CMD_CLEAR_DCI_DATA          = 0x00E4;  ///< clear dci data
constexpr WORD CMD_ISC_CONNECT_TO_SERVICE  = 0x00E8;  ///< isc connect to service
constexpr WORD CMD_REGISTER_AGENT          = 0x00E9;  ///< register agent
constexpr WORD CMD_GET_SERVER_FILE         = 0x00EA;  ///< get server file
constexpr WORD CMD_FORWARD_EVENT           = 0x00EB;  ///< forward event
constexpr WORD CMD_GET_USM_CREDENTIALS     = 0x00EC;  ///< get usm credentials
constexpr WORD CMD_UPDATE_USM_CREDENTIALS  = 0x00ED;  ///< update usm credentials
constexpr WORD CMD_GET_DCI_THRESHOLDS      = 0x00EE;  ///< get dci thresholds

/// Variables of a Table (core.h) in its messages. Column i is described by VID_COLUMN_DEF_BASE + 10 * i (name) and + 1
/// (format); the k-th cell a message carries is VID_CELL_BASE + k.
constexpr DWORD VID_ROWS_IN_MESSAGE = 167;  ///< DT_INT32, every message
constexpr DWORD VID_TITLE = 168;            ///< DT_STRING, every message ("" for no title)
constexpr DWORD VID_TOTAL_ROWS = 328;       ///< DT_INT32, first message only
constexpr DWORD VID_TOTAL_COLUMNS = 329;    ///< DT_INT32, first message only
constexpr DWORD VID_FIRST_ROW_INDEX = 340;  ///< DT_INT32, every message
constexpr DWORD VID_COLUMN_DEF_BASE = 0x10000000;  ///< DT_STRING name of column 0; + 1: its DT_INT32 format
constexpr DWORD VID_CELL_BASE = 0x20000000;        ///< DT_STRING, the first cell a message carries

/// Variables of a GeoLocation (util.h) in its message.
constexpr DWORD VID_GEO_TYPE = 342;       ///< DT_INT16: the type code, low 16 bits
constexpr DWORD VID_GEO_LATITUDE = 343;   ///< DT_FLOAT
constexpr DWORD VID_GEO_LONGITUDE = 344;  ///< DT_FLOAT

/// Writes the name of code into buffer, which holds at least 64 bytes, and returns buffer. A code without a
/// name in the table gives "CMD_0x%04X". Five rows of the table hold placeholders instead of names and give
/// them as they stand: "0x004D", "0x5F", "0x60", "0x0091" and "0x0092" (peers' logs and tables carry these
/// texts). Thread-safe.
ZIVOZAZOR_API char *VADEMessageCodeName(WORD code, char *buffer);

/// The double whose 8 bytes are those of value in reverse order.
ZIVOZAZOR_API double __bswap_double(double value);

/// Swaps in place the two bytes of every unit of text before its zero unit; a null text is left alone.
ZIVOZAZOR_API void __bswap_wstr(WCHAR *text);

namespace zivozazor::detail {
class VariableIndex;
/// The unsigned record value that holds every value of the integer type T: DWORD up to 32 bits, else QWORD.
template <typename T>
using RecordInteger = std::conditional_t<(sizeof(T) <= sizeof(DWORD)), DWORD, QWORD>;
/// Of unsigned long and unsigned long long, the one that QWORD is not (which one QWORD is varies by platform).
using OtherUnsignedLong =
    std::conditional_t<std::is_same_v<QWORD, unsigned long>, unsigned long long, unsigned long>;
}  // namespace zivozazor::detail

/// A structured message: header fields and variables in the order they were first set, each identifier at
/// most once. Not locked: one thread uses an object at a time. Create with new, release with delete.
/// Texts given and returned are UTF-8; inside the message they are UTF-16. Out of memory, a setter stores
/// nothing and leaves the message as it was; a getter that allocates returns null.
class ZIVOZAZOR_API DAZOMessage {
 public:
  /// An empty message: code, flags and id 0, no variables, built with the given protocol version.
  explicit DAZOMessage(int version = 2);
  /// A deep copy of source (header fields, version and every variable in order); a null source gives an
  /// empty message of version 2. Out of memory, the copy has the header fields and no variables.
  explicit DAZOMessage(DAZOMessage *source);
  /// Parses the records of a wire message of raw->size bytes (the caller guarantees that many) with the
  /// given protocol version. Malformed input is never an error: reading stops at the first record that
  /// does not fit, or after count records; the records read before are kept. A null raw gives an empty
  /// message. Out of memory, the message has the header fields and no variables.
  DAZOMessage(DAZO_MESSAGE *raw, int version);
  ~DAZOMessage();

  DAZOMessage(const DAZOMessage &) = delete;
  DAZOMessage &operator=(const DAZOMessage &) = delete;

  /// The message code. Header fields are kept as given; the code and id travel unchanged in the wire and
  /// XML forms.
  WORD GetCode() const { return m_code; }
  /// Sets the message code.
  void SetCode(WORD code) { m_code = code; }
  /// The request id.
  DWORD GetId() const { return m_id; }
  /// Sets the request id.
  void SetId(DWORD id) { m_id = id; }
  /// TRUE when MSG_FLAG_END_OF_SEQUENCE is set. A flag once set stays set.
  BOOL IsEndOfSequence() const { return (m_flags & MSG_FLAG_END_OF_SEQUENCE) ? TRUE : FALSE; }
  /// TRUE when MSG_FLAG_REVERSE_ORDER is set.
  BOOL IsReverseOrder() const { return (m_flags & MSG_FLAG_REVERSE_ORDER) ? TRUE : FALSE; }
  /// Sets MSG_FLAG_END_OF_SEQUENCE: the last message of a multi-message answer.
  void SetEndOfSequence() { m_flags |= MSG_FLAG_END_OF_SEQUENCE; }
  /// Sets MSG_FLAG_REVERSE_ORDER.
  void SetReverseOrderFlag() { m_flags |= MSG_FLAG_REVERSE_ORDER; }
  /// The message will be sent in clear even on an encrypted connection.
  void DisableEncryption() { m_flags |= MSG_FLAG_DONT_ENCRYPT; }
  /// TRUE when a variable with this identifier exists, whatever its type.
  BOOL IsVariableExist(DWORD id) { return FindVariable(id) != kNotFound ? TRUE : FALSE; }

  /// Stores a DT_INT16 variable. Each setter replaces the variable of the same identifier in its position,
  /// whatever its old type, or appends a new one; out of memory it stores nothing.
  void SetVariable(DWORD id, WORD value) { Set(id, DT_INT16, &value, 0); }
  /// Stores a DT_INT32 variable, as the DT_INT16 setter does.
  void SetVariable(DWORD id, DWORD value) { Set(id, DT_INT32, &value, 0); }
  /// Stores a DT_INT64 variable.
  void SetVariable(DWORD id, QWORD value) { Set(id, DT_INT64, &value, 0); }
  /// Stores a DT_FLOAT variable.
  void SetVariable(DWORD id, double value) { Set(id, DT_FLOAT, &value, 0); }
  /// The other integer types each select one overload and are stored in the record that holds every value
  /// of their type, a signed value as its two's-complement bits (read it back with the getter of that
  /// record and a cast):
  ///
  /// | argument | record |
  /// |---|---|
  /// | unsigned short (WORD) | DT_INT16 |
  /// | int, a literal such as 5, and the types that promote to int (short, char, BYTE) | DT_INT32 |
  /// | unsigned int (DWORD), a literal such as 5u | DT_INT32 |
  /// | long, unsigned long | DT_INT32 where they have 32 bits, DT_INT64 where they have 64 |
  /// | long long, unsigned long long (QWORD) | DT_INT64 |
  /// | bool | DT_INT32, 0 or 1: the record of BOOL, so changing one for the other keeps the wire form |
  void SetVariable(DWORD id, int value) { SetVariable(id, static_cast<DWORD>(value)); }
  /// Stores a long as the table above says: DT_INT32 or DT_INT64 by its width.
  void SetVariable(DWORD id, long value) {
    SetVariable(id, static_cast<zivozazor::detail::RecordInteger<long>>(value));
  }
  /// Stores a long long as DT_INT64.
  void SetVariable(DWORD id, long long value) { SetVariable(id, static_cast<QWORD>(value)); }
  /// Stores whichever of unsigned long and unsigned long long QWORD is not, by its width.
  void SetVariable(DWORD id, zivozazor::detail::OtherUnsignedLong value) {
    SetVariable(id, static_cast<zivozazor::detail::RecordInteger<zivozazor::detail::OtherUnsignedLong>>(value));
  }
  /// Stores a bool as a DT_INT32 0 or 1. A template that takes nothing but bool, so that a pointer which is
  /// not a text does not turn into one.
  template <typename Bool, std::enable_if_t<std::is_same_v<Bool, bool>, int> = 0>
  void SetVariable(DWORD id, Bool value) {
    SetVariable(id, static_cast<DWORD>(value ? 1 : 0));
  }
  /// Stores the UTF-8 text as UTF-16 (ill-formed bytes become U+FFFD); a null text stores an empty one, and
  /// a text too long for the 32-bit length field stores nothing.
  void SetVariable(DWORD id, const char *text) { Set(id, DT_STRING, text, 0); }
  /// Stores a copy of size bytes of data; a null data stores size zero bytes.
  void SetVariable(DWORD id, BYTE *data, DWORD size) { Set(id, DT_BINARY, data, size); }
  /// Stores count values as a binary variable, each big-endian. A count of 2^30 or more stores nothing.
  void SetVariableToInt32Array(DWORD id, DWORD count, DWORD *values);
  /// Stores the whole file as a binary variable. FALSE, with the message unchanged, when the file cannot
  /// be opened or sized or holds 4 GiB or more, or memory runs out; FALSE with the variable stored but
  /// incomplete when reading falls short.
  BOOL SetVariableFromFile(DWORD id, const char *path);

  /// The DT_INT32 value. Getters find a variable only when both identifier and type match; otherwise they
  /// return 0 or 0.0.
  DWORD GetVariableLong(DWORD id);
  /// The DT_INT16 value; 0 when missing or of another type.
  WORD GetVariableShort(DWORD id);
  /// The int16 value sign-extended: a stored 0xFFFF gives -1.
  LONG GetVariableShortAsInt32(DWORD id) { return static_cast<int16_t>(GetVariableShort(id)); }
  /// The DT_INT64 value; 0 when missing or of another type.
  QWORD GetVariableInt64(DWORD id);
  /// The DT_FLOAT value; 0.0 when missing or of another type.
  double GetVariableDouble(DWORD id);
  /// With a buffer: as many whole characters of the text as fit in size - 1 bytes, always terminated; a
  /// missing text gives an empty one; returns buffer, or null when size is 0. Without a buffer: the whole
  /// text in a malloc'ed block the caller frees, or null when the variable is missing or memory runs out.
  char *GetVariableStr(DWORD id, char *buffer = nullptr, DWORD size = 0);
  /// Returns the stored length (0 when missing) and copies at most size bytes into buffer when given.
  DWORD GetVariableBinary(DWORD id, BYTE *buffer, DWORD size);
  /// Copies at most count elements into buffer in host order and returns the number of elements stored,
  /// which can exceed count; 0 when missing.
  DWORD GetVariableInt32Array(DWORD id, DWORD count, DWORD *buffer);

  /// The wire form in a malloc'ed block the caller frees; padding bytes are zero. Null when the message
  /// would reach 4 GiB or the block cannot be allocated.
  DAZO_MESSAGE *CreateMessage();
  /// Releases every variable; the header fields stay.
  void DeleteAllVariables();

  /// XML form
  /// Builds the message from an XML document in UTF-8 (root "vade"): version, code, id and variables; the
  /// flags stay 0. Never fails: a malformed document keeps what was read before the fault, and a document
  /// that declares entities, nests deeper than 64 elements, or holds a value above 64 MiB or an attribute
  /// above 64 KiB is read up to that point only. An empty value stores nothing. A variable element without
  /// a known type name takes the type of the one before it; for the first, its value is not stored. Of
  /// repeated ids the first value stored is kept, as getters of a wire message find the first. A null xml
  /// gives an empty message of version 2.
  explicit DAZOMessage(const char *xml);
  /// The XML form in a malloc'ed block the caller frees. Values are written whole, a double so that strtod
  /// reads it back the same. Characters XML 1.0 cannot carry (controls other than tab, line feed and
  /// carriage return; U+FFFE, U+FFFF) are written as U+FFFD. A variable of a type above 5 is written with
  /// its type number as its type and an empty value, so that reading the document back skips it. Null
  /// when memory runs out.
  char *CreateXML();

 private:
  /// The reader's steps, called from its Expat handlers with the reader's parse state.
  void ProcessXMLToken(void *state, const char **attributes);
  void ProcessXMLData(void *state);
  static void XMLStartElement(void *state, const char *name, const char **attributes);
  static void XMLEndElement(void *state, const char *name);
  static void XMLCharacterData(void *state, const char *text, int length);

  static constexpr DWORD kNotFound = 0xFFFFFFFF;

  /// Index of the variable with this identifier (the first one, should a received message repeat it), or
  /// kNotFound.
  DWORD FindVariable(DWORD id);
  /// Stores a variable of one of the six types and returns its value (the int16 field for DT_INT16, else
  /// offset 8 of the record); null for another type. DT_STRING takes UTF-8 text; size is used only for
  /// DT_BINARY, where a null value reserves size zero bytes.
  void *Set(DWORD id, BYTE type, const void *value, DWORD size);
  /// The value of the variable with this identifier and type (same offsets as Set), or null.
  void *Get(DWORD id, BYTE type);
  bool AppendRecord(DAZO_VARIABLE *record);
  bool BuildIndex();
  void DropIndex();
  /// Record blocks: a record of up to kPooledRecord bytes lives in the chunks of the message's pool, a
  /// longer one in a block of its own. Null when memory runs out.
  DAZO_VARIABLE *NewRecord(size_t length, bool zeroPadding = true);
  bool AddChunk(size_t bytes);
  void ReleaseRecord(DAZO_VARIABLE *record);
  void CompactPool();
  bool ReserveSlots(DWORD count);

  WORD m_code;
  WORD m_flags;
  DWORD m_id;
  DWORD m_count;
  /// records in wire order (big-endian), zero bytes up to a multiple of 8; behind m_capacity of them, a lookup table
  DAZO_VARIABLE **m_variables;
  int m_version;
  DWORD m_capacity;                          ///< slots of m_variables
  zivozazor::detail::VariableIndex *m_index;  ///< built once a message holds many variables
  BYTE *m_chunk;          ///< newest pool chunk; each starts with a pointer to the one before
  size_t m_chunkUsed;     ///< bytes of m_chunk in use, its link included
  size_t m_chunkSize;
  size_t m_poolBytes;     ///< bytes of records placed in the pool, replaced ones included
  size_t m_poolGarbage;   ///< bytes of replaced records still in the pool
  DWORD m_ownBlocks;      ///< records in blocks of their own
  QWORD m_idBits;         ///< one bit per hash of each identifier held: most misses skip the search
};


/// \name Message wait queue
///@{
namespace zivozazor::detail {
struct WaitQueueState;
}

/// One queued reply. kind 0: a DAZOMessage object; 1: a raw DAZO_MESSAGE in a malloc'ed block.
struct WAIT_QUEUE_ELEMENT {
  WORD code;  ///< the message code
  WORD kind;  ///< 0 object, 1 raw
  DWORD id;   ///< the request id
  DWORD ttl;  ///< milliseconds left, counted down by the housekeeper in steps of 200
  void *message;  ///< the DAZOMessage or DAZO_MESSAGE, owned by the queue
};

/// Where a connection's reading thread puts replies and requesting threads wait for the reply with their
/// code and request id. A housekeeping thread (run under the crash handler) discards replies nobody
/// collects once their hold time (30,000 ms by default) has passed, and holds at most kMaxHeldMessages of
/// them. All members are thread-safe; destroy the queue only once no thread waits on it or puts into it.
/// Not copyable.
class ZIVOZAZOR_API MsgWaitQueue {
 public:
  /// The most messages the queue holds. Replies wait only for the thread that asked for them, so a busy
  /// connection holds about one per waiting thread plus a multi-message answer being read; a peer that
  /// sends replies nobody asked for would otherwise fill memory for a whole hold time. At the bound a put
  /// first drops (deletes or frees) the oldest message that no waiting thread is about to take, and
  /// counts it (GetDroppedCount); a waiter's own reply, the oldest that matches it, is kept.
  static constexpr DWORD kMaxHeldMessages = 16384;

  MsgWaitQueue();
  /// Stops and joins the housekeeper and discards every queued message.
  ~MsgWaitQueue();
  MsgWaitQueue(const MsgWaitQueue &) = delete;
  MsgWaitQueue &operator=(const MsgWaitQueue &) = delete;

  /// Queues a message object and wakes the waiters; the queue owns it from the call on (and deletes it
  /// at once should memory for the queue run out). At kMaxHeldMessages it first drops the oldest message
  /// no waiter is about to take. A null message is ignored.
  void Put(DAZOMessage *message);
  /// Queues a raw message in a malloc'ed block, which the queue frees; its code and id header fields are
  /// read as they stand in memory, so the caller converts those two to host order first.
  void Put(DAZO_MESSAGE *message);
  /// The oldest queued object with this code and id, waiting up to timeout ms for one (0: one look);
  /// null on time-out. The caller owns and deletes the result. Waits run on the monotonic clock.
  DAZOMessage *WaitForMessage(WORD code, DWORD id, DWORD timeout);
  /// The same for raw messages; the caller frees the result.
  DAZO_MESSAGE *WaitForRawMessage(WORD code, DWORD id, DWORD timeout);
  /// Discards every queued message; waiting threads go on waiting.
  void Clear();
  /// The hold time of the messages put from now on.
  void SetHoldTime(DWORD milliseconds);
  /// How many messages puts have dropped since construction because the queue held kMaxHeldMessages;
  /// those expired by their hold time, cleared or taken are not counted. 0 when the queue has no state.
  QWORD GetDroppedCount() const;

 private:
  void Lock();
  void Unlock();
  void *WaitForMessageInternal(WORD kind, WORD code, DWORD id, DWORD timeout);
  void PutElement(WORD kind, WORD code, DWORD id, void *message);
  void HousekeeperThread();
  static unsigned MWQThreadStarter(void *queue);

  zivozazor::detail::WaitQueueState *m_state;  ///< null only when memory ran out in the constructor
};
///@}

#endif  // ZIVOZAZOR_PROTOCOL_H
