/*
 * vq.h - the vq client library.
 *
 * vq is the client of a networked 3-D virtual-world service. A program that
 * links it creates instances (bot sessions), logs each into a universe server,
 * enters worlds, and acts in them. This header is the whole interface: plain C
 * functions, reason codes, attribute numbers, event and callback numbers. It
 * compiles as C99 and as C++.
 *
 * Rules that hold for every function:
 *
 * - One thread. The library creates no threads and takes no locks; call it
 *   from one thread only. Event handlers and callbacks run on that thread,
 *   inside library calls.
 * - Results are reason codes (RC_*): 0 is success. Winsock-style socket error
 *   numbers (10000 and up) can travel in the same channel. Nothing is thrown.
 * - Nothing works before vq_init(VQ_INTERFACE_VERSION) has succeeded: the
 *   checked functions answer RC_NOT_INITIALIZED, the pointer getters null.
 * - Every attribute accessor acts on the current instance.
 * - Texts given to the library are copied. Texts returned by the library stay
 *   owned by it: a vq_string result is valid until that attribute is set
 *   again or its instance is destroyed.
 * - The ordinal of each function is noted beside it; the library keeps these
 *   numbers stable.
 */
#ifndef VQ_H
#define VQ_H

#if defined(VQ_BUILDING_LIBRARY) && defined(__GNUC__)
#define VQ_API __attribute__((visibility("default")))
#else
#define VQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version this header describes; pass it to vq_init. */
#define VQ_INTERFACE_VERSION 13

/* ========================================================================
 * Reason codes
 *
 * 1 to 255: the reason byte of a universe reply, passed on unchanged.
 * 200 plus the result byte: a world object result (a result byte of 0 is 0).
 * 400 and up: the library's own codes.
 * ======================================================================== */
enum vq_reason_code {
  RC_SUCCESS = 0,

  /* universe replies */
  RC_CITIZENSHIP_EXPIRED = 1,
  RC_NO_SUCH_CITIZEN = 3,
  RC_MESSAGE_LENGTH_BAD = 4,
  RC_INVALID_PASSWORD = 13,
  RC_UNABLE_TO_MAIL_BACK_NUMBER = 14,
  RC_SERVER_OUT_OF_MEMORY = 17,
  RC_WORLD_NOT_RUNNING = 27,
  RC_NOT_LOGGED_IN = 31,
  RC_UNAUTHORIZED = 32,
  RC_IDENTITY_ALREADY_IN_USE = 39,
  RC_UNABLE_TO_REPORT_LOCATION = 40,
  RC_INVALID_EMAIL = 41,
  RC_NO_SUCH_ACTING_CITIZEN = 42,
  RC_ACTING_PASSWORD_INVALID = 43,
  RC_MUST_UPGRADE = 58,
  RC_BOT_LIMIT_EXCEEDED = 59,
  RC_EMAIL_CONTAINS_INVALID_CHAR = 100,
  RC_EMAIL_ENDS_WITH_BLANK = 101,
  RC_EMAIL_MISSING_DOT = 102,
  RC_EMAIL_MISSING_AT = 103,
  RC_EMAIL_STARTS_WITH_BLANK = 104,
  RC_EMAIL_TOO_LONG = 105,
  RC_EMAIL_TOO_SHORT = 106,
  RC_NAME_ALREADY_USED = 107,
  RC_NAME_CONTAINS_INVALID_CHAR = 108,
  RC_NAME_CONTAINS_INVALID_BLANK = 109,
  RC_NAME_DOESNT_EXIST = 110,
  RC_NAME_ENDS_WITH_BLANK = 111,
  RC_NAME_TOO_LONG = 112,
  RC_NAME_TOO_SHORT = 113,
  RC_NAME_UNUSED = 114,
  RC_PASSWORD_TOO_LONG = 115,
  RC_PASSWORD_TOO_SHORT = 116,
  RC_PASSWORD_IS_WRONG = 117,
  RC_NUMBER_ALREADY_USED = 126,
  RC_NUMBER_OUT_OF_RANGE = 127,
  RC_PRIVILEGE_PASSWORD_IS_TOO_SHORT = 128,

  /* world object results (result byte + 200) */
  RC_NO_ERROR_200 = 200, /* never produced: a result byte of 0 is reported as 0 */
  RC_NOT_CHANGE_OWNER = 203,
  RC_CANT_FIND_OLD_ELEMENT = 204,
  RC_CANT_CHANGE_OWNER = 211,
  RC_CANT_BUILD_HERE = 216,
  RC_ENCROACHES = 300,
  RC_NO_SUCH_OBJECT = 301,
  RC_NOT_DELETE_OWNER = 302,
  RC_TOO_MANY_BYTES = 303,
  RC_UNREGISTERED_OBJECT = 306,
  RC_ELEMENT_ALREADY_EXISTS = 308,
  RC_NO_BUILD_RIGHTS = 310,
  RC_OUT_OF_BOUNDS = 311,
  RC_RESTRICTED_OBJECT = 313,
  RC_RESTRICTED_AREA = 314,

  /* the library's own */
  RC_OUT_OF_MEMORY = 400,
  RC_NOT_YET = 401,
  RC_TIMEOUT = 402,
  RC_NULL_POINTER = 403,
  RC_UNABLE_TO_CONTACT_UNIVERSE = 404, /* not returned by the library */
  RC_UNABLE_TO_CONTACT_WORLD = 405,    /* not returned by the library */
  RC_INVALID_WORLD_NAME = 406,
  RC_SEND_FAILED = 415,
  RC_RECEIVE_FAILED = 416,
  RC_STREAM_EMPTY = 421,
  RC_STREAM_MESSAGE_TOO_LONG = 422,
  RC_WORLD_NAME_TOO_LONG = 423, /* not returned by the library */
  RC_MESSAGE_TOO_LONG = 426,    /* not returned by the library */
  RC_UNABLE_TO_CREATE_SOCKET = 428,
  RC_UNABLE_TO_CONNECT = 429,
  RC_UNABLE_TO_SET_OPTION = 430,
  RC_NO_CONNECTION = 439,
  RC_UNABLE_TO_INITIALIZE_NETWORK = 442,
  RC_INCORRECT_MESSAGE_LENGTH = 443,
  RC_NOT_INITIALIZED = 444,
  RC_NO_INSTANCE = 445,
  RC_OUT_BUFFER_FULL = 446,
  RC_INVALID_CALLBACK = 447, /* not returned: a bad event or callback number gives 448 */
  RC_INVALID_ATTRIBUTE = 448,
  RC_TYPE_MISMATCH = 449,
  RC_STRING_TOO_LONG = 450,
  RC_READ_ONLY = 451,
  RC_INVALID_INSTANCE = 453,
  RC_VERSION_MISMATCH = 454,
  RC_IN_BUFFER_FULL = 461,
  RC_PROTOCOL_ERROR = 463,
  RC_QUERY_IN_PROGRESS = 464,
  RC_WORLD_ENDED = 465,
  RC_EJECTED = 466,
  RC_NOT_WELCOME = 467,
  RC_CONNECTION_LOST = 471,
  RC_NO_STREAM = 473
};

/* ========================================================================
 * Start-up and shutdown
 * ======================================================================== */

/* Ordinal 1. Starts the library: the socket interface, the random generator,
 * the world address cache. `version` must be VQ_INTERFACE_VERSION (13).
 *   RC_VERSION_MISMATCH (454)  any other version, also when already started
 *   RC_UNABLE_TO_INITIALIZE_NETWORK (442)  the socket interface would not start
 *   RC_OUT_OF_MEMORY (400)  no memory for the world address cache
 *   0  started, or already started (nothing changes) */
VQ_API int vq_init(int version);

/* Ordinal 2. Destroys every instance (newest first, without telling the
 * servers) and stops the library. Installed event handlers and callbacks stay
 * installed for the next vq_init. Returns 0, or the socket interface's error
 * number when it was not started (a second vq_term in a row returns 10093). */
VQ_API int vq_term(void);

/* ========================================================================
 * Instances
 *
 * An instance is one bot session: a universe connection, at most one world
 * connection, and its attributes. The library owns every instance; the
 * application holds opaque handles. Attribute accessors and requests act on
 * the current instance. The library makes an instance current before it calls
 * a handler for it and never restores the previous one: an application that
 * drives several instances selects the one it wants after every vq_wait and
 * inside every handler.
 * ======================================================================== */

/* Ordinal 3. Connects a new instance to a universe and makes it current.
 * `host`: a dotted IPv4 address or a host name; null means the default
 * universe host of this build (normally "localhost"). `port`: 0 means 5670.
 * `instance`: where to store the handle, may be null. The connect blocks.
 *   RC_NOT_INITIALIZED (444), RC_OUT_OF_MEMORY (400),
 *   RC_UNABLE_TO_CREATE_SOCKET (428), RC_UNABLE_TO_CONNECT (429, also for a
 *   port outside 0 to 65535), RC_UNABLE_TO_SET_OPTION (430),
 *   a socket error number (11001 host not found, ...) when the name does not
 *   resolve, 0 */
VQ_API int vq_create(const char* host, int port, void** instance);

/* Ordinal 43. As vq_create, with an IPv4 address in network byte order. */
VQ_API int vq_create_resolved(unsigned long address, int port, void** instance);

/* Ordinal 4. Destroys the current instance, closing its connections without
 * telling the servers; the newest remaining instance becomes current.
 * May be called from inside a handler, also for the instance the handler was
 * called for: the instance leaves at once (no further handler is called for
 * it, and a request waiting on it returns RC_NO_INSTANCE), and its memory is
 * released when the outermost library call returns.
 *   444, RC_NO_INSTANCE (445), 0 */
VQ_API int vq_destroy(void);

/* Ordinal 15. The current instance, or null. Works before vq_init. */
VQ_API void* vq_instance(void);

/* Ordinal 16. Makes `instance` current.
 *   RC_INVALID_INSTANCE (453) when it is not a live instance (the current
 *   instance stays), 0 */
VQ_API int vq_instance_set(void* instance);

/* Ordinal 41. The current instance's session number, 0 to 65535, once the
 * universe has accepted its login.
 *   444, 445, RC_NO_CONNECTION (439) before the login reply */
VQ_API int vq_session(void);

/* ========================================================================
 * Attributes
 *
 * Each instance has numbered attributes, 0 to VQ_ATTRIBUTE_COUNT - 1, each of
 * a fixed type. Requests read their parameters from them; the library stores
 * what servers report in them before it calls a handler. Read-only attributes
 * are written only by the library. A string holds 0 to 255 characters.
 * ======================================================================== */

enum vq_attribute_type {
  ATTR_INT = 0,    /* 32-bit signed integer */
  ATTR_STRING = 1, /* text of 0 to 255 characters */
  ATTR_BOOL = 2,   /* 0 or 1 */
  ATTR_DATA = 3    /* 0 to 255 bytes */
};

/* Attribute numbers. Type and access are given for each: int, string, bool or
 * data; "ro" marks those the application cannot set. Numbers without a name
 * (1, 4, 6, 8, 22, 101 to 109, 118, 129, 141 to 151) hold nothing the library
 * uses. */
enum vq_attribute {
  VQ_LOGIN_NAME = 0,               /* string */
  VQ_LOGIN_CITIZEN = 2,            /* int */
  VQ_LOGIN_PRIVILEGE_PASSWORD = 3, /* string */
  VQ_LOGIN_REPLY_NAME = 5,         /* string, ro */
  VQ_LOGIN_APPLICATION = 7,        /* string */

  VQ_UNIVERSE_FIELD_0 = 9,  /* int */
  VQ_UNIVERSE_FIELD_1 = 10, /* int */
  VQ_UNIVERSE_FIELD_2 = 11, /* int */
  VQ_UNIVERSE_FIELD_3 = 12, /* int */
  VQ_UNIVERSE_FIELD_4 = 13, /* string */
  VQ_UNIVERSE_FIELD_5 = 14, /* bool, ro */
  VQ_UNIVERSE_FIELD_6 = 15, /* int */
  VQ_UNIVERSE_FIELD_7 = 16, /* string */
  VQ_UNIVERSE_FIELD_8 = 17, /* string */

  VQ_CITIZEN_NUMBER = 18,   /* int */
  VQ_CITIZEN_FIELD_0 = 19,  /* string */
  VQ_CITIZEN_FIELD_1 = 20,  /* string */
  VQ_CITIZEN_FIELD_2 = 21,  /* string */
  VQ_CITIZEN_FIELD_3 = 23,  /* string */
  VQ_CITIZEN_FIELD_17 = 24, /* int, ro */
  VQ_CITIZEN_FIELD_18 = 25, /* int */
  VQ_CITIZEN_FIELD_19 = 26, /* bool */
  VQ_CITIZEN_FIELD_20 = 27, /* int, ro */
  VQ_CITIZEN_FIELD_21 = 28, /* int */

  VQ_WORLD_NAME = 29,        /* string: the world being entered, lower-cased */
  VQ_WORLD_FIELD_0 = 30,     /* string */
  VQ_WORLD_FIELD_1 = 31,     /* string */
  VQ_WORLD_FIELD_2 = 32,     /* string */
  VQ_WORLD_OBJECT_PATH = 33, /* string: world setting 3 */
  VQ_WORLD_FIELD_5 = 34,     /* int */
  VQ_WORLD_FIELD_6 = 35,     /* string */
  VQ_WORLD_FIELD_7 = 36,     /* string */
  VQ_WORLD_FIELD_8 = 37,     /* string */
  VQ_WORLD_FIELD_10 = 38,    /* string */
  VQ_WORLD_FIELD_11 = 39,    /* int */
  VQ_WORLD_FIELD_12 = 40,    /* int */
  VQ_WORLD_FIELD_13 = 41,    /* int */
  VQ_WORLD_FIELD_14 = 42,    /* bool, ro */
  VQ_WORLD_FIELD_15 = 43,    /* int */
  VQ_WORLD_FIELD_17 = 44,    /* bool, ro */
  VQ_WORLD_FIELD_18 = 45,    /* string */
  VQ_WORLD_FIELD_19 = 46,    /* int, ro */
  VQ_WORLD_FIELD_20 = 47,    /* string */
  VQ_WORLD_FIELD_21 = 48,    /* int, ro */
  VQ_WORLD_FIELD_22 = 49,    /* data */
  VQ_WORLD_FIELD_23 = 50,    /* bool */
  VQ_WORLD_FIELD_24 = 51,    /* int */
  VQ_WORLD_FIELD_25 = 52,    /* string */
  VQ_WORLD_FIELD_26 = 53,    /* string */
  VQ_WORLD_FIELD_27 = 54,    /* bool, ro */
  VQ_WORLD_FIELD_29 = 55,    /* int */
  VQ_WORLD_FIELD_30 = 56,    /* bool, ro */
  VQ_WORLD_FIELD_31 = 57,    /* bool */
  VQ_WORLD_FIELD_32 = 58,    /* bool */
  VQ_WORLD_FIELD_33 = 59,    /* bool */
  VQ_WORLD_FIELD_39 = 60,    /* bool */
  VQ_WORLD_FIELD_35 = 61,    /* bool */
  VQ_WORLD_FIELD_36 = 62,    /* string */
  VQ_WORLD_FIELD_37 = 63,    /* bool, ro */
  VQ_WORLD_FIELD_38 = 64,    /* string */

  VQ_SELF_X = 65,        /* int */
  VQ_SELF_Y = 66,        /* int */
  VQ_SELF_Z = 67,        /* int */
  VQ_SELF_ROTATION = 68, /* int, sent as 16 bits */
  VQ_SELF_CODE_1 = 69,   /* int, low 8 bits sent */
  VQ_SELF_CODE_2 = 70,   /* int, low 8 bits sent */

  VQ_AVATAR_SESSION = 71,  /* int, ro */
  VQ_AVATAR_NAME = 72,     /* string, ro */
  VQ_AVATAR_X = 73,        /* int, ro */
  VQ_AVATAR_Y = 74,        /* int, ro */
  VQ_AVATAR_Z = 75,        /* int, ro */
  VQ_AVATAR_ROTATION = 76, /* int, ro */
  VQ_AVATAR_CODE_1 = 77,   /* int, ro */
  VQ_AVATAR_CODE_2 = 78,   /* int, ro */

  VQ_CHAT_SESSION = 79, /* int, ro */
  VQ_CHAT_MESSAGE = 80, /* string, ro */

  VQ_CELL_X = 81,        /* int, ro */
  VQ_CELL_Z = 82,        /* int, ro */
  VQ_CELL_SEQUENCE = 83, /* int, ro */
  VQ_CELL_SIZE = 84,     /* int, ro */

  VQ_OBJECT_NUMBER = 85,       /* int */
  VQ_OBJECT_X = 86,            /* int: 1000 units per cell */
  VQ_OBJECT_Y = 87,            /* int: height */
  VQ_OBJECT_Z = 88,            /* int: 1000 units per cell */
  VQ_OBJECT_ROTATION = 89,     /* int, 16 bits on the wire */
  VQ_OBJECT_NAME = 90,         /* string */
  VQ_OBJECT_DESCRIPTION = 91,  /* string */
  VQ_OBJECT_EXTRA_TEXT = 92,   /* string */
  VQ_OBJECT_OLD_NUMBER = 93,   /* int */
  VQ_OBJECT_OLD_X = 94,        /* int */
  VQ_OBJECT_OLD_Z = 95,        /* int */
  VQ_OBJECT_OWNER = 96,        /* int */
  VQ_OBJECT_SESSION = 97,      /* int, ro */
  VQ_OBJECT_EXTRA_NUMBER = 98, /* int */

  VQ_QUERY_COMPLETE = 99, /* bool, ro */
  VQ_CHAT_TYPE = 100,     /* int, ro: 1, 0 or 2 */

  VQ_WORLD_LIST_NAME = 110,   /* string, ro */
  VQ_WORLD_LIST_STATUS = 111, /* int, ro */
  VQ_WORLD_LIST_USERS = 112,  /* int, ro */

  VQ_EJECT_SESSION = 113,        /* int */
  VQ_EJECT_PARAMETER = 114,      /* int */
  VQ_EJECTION_PARAMETER_1 = 115, /* int */
  VQ_EJECTION_PARAMETER_2 = 116, /* int */

  VQ_DISCONNECT_REASON = 117, /* int, ro: why the world connection last ended */

  VQ_NOTICE_NUMBER = 119,  /* int, ro */
  VQ_NOTICE_TEXT = 120,    /* string, ro */
  VQ_NOTICE_SHORT_1 = 121, /* int, ro */
  VQ_NOTICE_VALUE = 122,   /* int */
  VQ_NOTICE_SHORT_2 = 123, /* int */

  /* What the universe's list entries, items, named notices, info replies and
   * text replies carry, readable in their event handler or callback. */
  VQ_ENTRY_NUMBER = 124, /* int, ro: entry of a VQ_EVENT_ENTRY */
  VQ_ENTRY_KIND = 125,   /* int, ro */
  VQ_ENTRY_TEXT_1 = 126, /* string, ro */
  VQ_ENTRY_TEXT_2 = 127, /* string, ro */
  VQ_ENTRY_MORE = 128,   /* int, ro: 1 when more entries follow */
  VQ_ITEM_TEXT_1 = 130,  /* string, ro: item of a VQ_EVENT_ITEM */
  VQ_ITEM_TEXT_2 = 131,  /* string, ro */
  VQ_ITEM_NUMBER = 132,  /* int, ro */
  VQ_ITEM_MORE = 133,    /* int, ro: the item's more flag byte */
  VQ_NAMED_NOTICE_TEXT = 134, /* string, ro: text of a VQ_EVENT_NAMED_NOTICE */
  VQ_INFO_NUMBER = 135, /* int, ro: number of an info reply, or of a named notice */
  VQ_INFO_TEXT = 136,    /* string, ro: VQ_CALLBACK_INFO_REPLY */
  VQ_INFO_VALUE_1 = 137, /* int, ro */
  VQ_INFO_VALUE_2 = 138, /* int, ro */
  VQ_INFO_VALUE_3 = 139, /* int, ro */
  VQ_INFO_VALUE_4 = 140, /* int, ro: a signed 16-bit value */
  VQ_TEXT_REPLY = 152,   /* string, ro: VQ_CALLBACK_TEXT_REPLY */

  VQ_ATTRIBUTE_COUNT = 153
};

/* Ordinal 7. The value of an int or bool attribute of the current instance.
 * The value and the failure share one channel:
 *   RC_NOT_INITIALIZED (444), RC_NO_INSTANCE (445),
 *   RC_INVALID_ATTRIBUTE (448) number out of range,
 *   RC_TYPE_MISMATCH (449) a string or data attribute. */
VQ_API int vq_int(int attribute);

/* Ordinal 8. Sets an int attribute, or a bool attribute (nonzero stores 1).
 *   444, 445, 448, RC_READ_ONLY (451), 449 (string or data attribute), 0 */
VQ_API int vq_int_set(int attribute, int value);

/* Ordinal 9. The text of a string attribute: never null for a string
 * attribute (an empty one gives ""); null when not initialised, with no
 * current instance, for a bad number or another type. The text stays valid
 * until the attribute is set again or the instance is destroyed. */
VQ_API const char* vq_string(int attribute);

/* Ordinal 10. Copies `text` into a string attribute; null and "" both empty it.
 *   444, 445, 448, 451, 449, RC_STRING_TOO_LONG (450) above 255 characters
 *   (the old value stays), RC_OUT_OF_MEMORY (400), 0 */
VQ_API int vq_string_set(int attribute, const char* text);

/* Ordinals 32 and 33: the same operations as vq_int and vq_int_set; the
 * stored form follows the attribute's type, not the function's name. */
VQ_API int vq_bool(int attribute);
VQ_API int vq_bool_set(int attribute, int value);

/* ========================================================================
 * Events and callbacks
 *
 * Event handlers take no arguments: what the notice carried is in the
 * attributes of the current instance while the handler runs. A callback takes
 * the reason code of a request's result; installing it makes that request
 * asynchronous. The library makes the instance concerned current before it
 * calls either.
 * ======================================================================== */

enum vq_event_number {
  VQ_EVENT_AVATAR_ADD = 0,
  VQ_EVENT_AVATAR_CHANGE = 1,
  VQ_EVENT_AVATAR_DELETE = 2,
  VQ_EVENT_CELL_BEGIN = 3,
  VQ_EVENT_CELL_OBJECT = 4,
  VQ_EVENT_CELL_END = 5,
  VQ_EVENT_CHAT = 6,
  VQ_EVENT_OBJECT_ADD = 7,
  VQ_EVENT_OBJECT_DELETE = 8,
  VQ_EVENT_UNIVERSE_ATTRIBUTES = 9,
  VQ_EVENT_WORLD_ATTRIBUTES = 10,
  VQ_EVENT_WORLD_INFO = 11,
  VQ_EVENT_WORLD_DISCONNECT = 12,
  VQ_EVENT_RECORD_NOTICE = 13,
  VQ_EVENT_ENTRY = 14,
  VQ_EVENT_ITEM = 15,
  VQ_EVENT_NAMED_NOTICE = 16,
  VQ_EVENT_COUNT = 17
};

enum vq_callback_number {
  VQ_CALLBACK_LOGIN = 0,
  VQ_CALLBACK_ENTER = 1,
  VQ_CALLBACK_OBJECT_RESULT = 2,
  /* 3 and 4 are not used */
  VQ_CALLBACK_CITIZEN_ATTRIBUTES = 5,
  VQ_CALLBACK_CITIZEN_RESULT = 6,
  VQ_CALLBACK_QUERY = 7,
  VQ_CALLBACK_WORLD_LIST = 8,
  VQ_CALLBACK_RESULT_29 = 9,
  VQ_CALLBACK_INFO_REPLY = 10,
  VQ_CALLBACK_RESULT_4 = 11,
  VQ_CALLBACK_RESULT_1 = 12,
  VQ_CALLBACK_TEXT_REPLY = 13,
  VQ_CALLBACK_COUNT = 14
};

typedef void (*vq_event_handler)(void);
typedef void (*vq_callback_handler)(int reason);

/* Ordinal 11. The installed handler of an event; null when none, for a bad
 * number, or before vq_init. */
VQ_API vq_event_handler vq_event(int event);

/* Ordinal 12. Installs (or with null, removes) an event handler. Handlers are
 * shared by all instances and survive vq_term.
 *   444, RC_INVALID_ATTRIBUTE (448) for a number outside 0 to 16, 0 */
VQ_API int vq_event_set(int event, vq_event_handler handler);

/* Ordinal 13. The installed callback; null when none, for a bad number, or
 * before vq_init. */
VQ_API vq_callback_handler vq_callback(int callback);

/* Ordinal 14. Installs (or with null, removes) a callback. Installing the
 * callback of a request makes that request return 0 at once; its result then
 * arrives through the callback. The slot is looked at when the reply arrives.
 *   444, 448 for a number outside 0 to 13, 0 */
VQ_API int vq_callback_set(int callback, vq_callback_handler handler);

/* ========================================================================
 * The event pump
 * ======================================================================== */

/* Ordinal 6. Processes network input of every instance, runs handlers and
 * callbacks, reconnects lost connections, times out logins and sends
 * keep-alives, for `milliseconds`: 0 means until nothing more is waiting, a
 * negative time means forever (the application then lives in its handlers).
 *   444, RC_NO_INSTANCE (445) when no instance exists, 0 */
VQ_API int vq_wait(int milliseconds);

/* ========================================================================
 * Requests
 *
 * A request with a reply returns 0 at once when its callback is installed;
 * otherwise it runs the event pump until the reply arrives and returns the
 * reply's reason code. Handlers of any instance may run meanwhile, so the
 * current instance may have changed when a request returns. Requests that
 * need a logged-in universe answer RC_NO_CONNECTION (439) before the login.
 * ======================================================================== */

/* Ordinal 5. Logs the current instance into its universe with the attributes
 * VQ_LOGIN_NAME, VQ_LOGIN_CITIZEN, VQ_LOGIN_PRIVILEGE_PASSWORD and
 * VQ_LOGIN_APPLICATION. Asynchronous with VQ_CALLBACK_LOGIN.
 *   444, 445, RC_NO_CONNECTION (439) when the universe connection was given
 *   up, a send failure (RC_STRING_TOO_LONG 450, RC_NO_STREAM 473 while
 *   reconnecting, ...), RC_UNABLE_TO_CONNECT (429) when the universe does not
 *   answer within 30 seconds, the universe's reason (0 accepted; for example
 *   RC_ACTING_PASSWORD_INVALID 43 for a wrong privilege password),
 *   RC_NO_INSTANCE (445) when a handler destroyed the instance meanwhile */
VQ_API int vq_login(void);

/* Ordinal 17. Enters a world: looks its address up (in the library's cache
 * of the last 30 minutes, otherwise by asking the universe), connects, sends
 * the world login and, unless VQ_CALLBACK_ENTER is installed, waits until the
 * world has accepted the instance or refused it. `world`: at most 8
 * characters; `enter_argument`: sent as one byte, 0 meaning 50. Any world
 * connection the instance had is closed first.
 *   444, 445, 439, RC_NULL_POINTER (403) for a null name,
 *   RC_INVALID_WORLD_NAME (406) above 8 characters, the universe's reason
 *   (RC_WORLD_NOT_RUNNING 27, ...), RC_UNABLE_TO_CONNECT (429),
 *   RC_NOT_WELCOME (467), RC_EJECTED (466), RC_WORLD_ENDED (465),
 *   RC_CONNECTION_LOST (471) or RC_TIMEOUT (402) when the world connection
 *   failed or the world did not answer within 30 seconds, 0 */
VQ_API int vq_enter(const char* world, int enter_argument);

/* Ordinal 47. Closes the world connection, telling the world nothing.
 *   444, 445, 439, 0 */
VQ_API int vq_exit(void);

/* Presence and chat. None of these has a reply: each sends one world message
 * and returns the result of the send (0 when the socket took it or it was
 * queued). Each needs an entered world: 444, 445, then 439 when the instance
 * is not logged in or not in an entered world (nothing is sent). */

/* Ordinal 18. Sends the avatar state VQ_SELF_X, _Y, _Z (32 bits each),
 * VQ_SELF_ROTATION (low 16 bits), VQ_SELF_CODE_1 and _2 (low 8 bits). From
 * then on the state is sent again, with the values of that moment, each time
 * the world accepts the instance anew (after a lost connection or a new
 * universe login), until vq_exit or the next vq_enter. */
VQ_API int vq_state_change(void);

/* Ordinal 19. Says `text` (null counts as empty) in the world. A text over
 * 255 characters: RC_STRING_TOO_LONG (450), nothing is sent and the
 * connection is kept. */
VQ_API int vq_say(const char* text);

/* Ordinal 20. Whispers `text` to the avatar with session number `session`
 * (its low 16 bits are sent). Texts as for vq_say. */
VQ_API int vq_whisper(int session, const char* text);

/* Ordinal 46. Asks the world to eject the avatar VQ_EJECT_SESSION (low 16
 * bits) with VQ_EJECT_PARAMETER. */
VQ_API int vq_world_eject(void);

/* Ordinals 21, 22, 23. Adds, changes or deletes an object described by the
 * VQ_OBJECT_* attributes of the current instance.
 * - vq_object_add gives the new object a fresh random number and stores it in
 *   VQ_OBJECT_NUMBER before sending.
 * - vq_object_change replaces the object VQ_OBJECT_OLD_NUMBER, lying at
 *   VQ_OBJECT_OLD_X / VQ_OBJECT_OLD_Z, by a new object with a fresh random
 *   number (left in VQ_OBJECT_NUMBER), owned by VQ_OBJECT_OWNER.
 * - vq_object_delete deletes the object VQ_OBJECT_NUMBER lying at
 *   VQ_OBJECT_X / VQ_OBJECT_Z.
 * Asynchronous with VQ_CALLBACK_OBJECT_RESULT: results arrive in the order
 * the world sends them, told apart by VQ_OBJECT_NUMBER. Otherwise waits for
 * the world's next object result: 0, or 200 plus its result byte
 * (RC_CANT_BUILD_HERE 216, RC_NO_BUILD_RIGHTS 310, ...).
 *   444, 445, 439 (also: no entered world; no number is used up), a send
 *   failure; when the world connection ends before the result: the reason it
 *   ended with, or RC_CONNECTION_LOST (471). */
VQ_API int vq_object_add(void);
VQ_API int vq_object_change(void);
VQ_API int vq_object_delete(void);

/* Ordinal 24. Asks the world for the objects of the sector (sector_x,
 * sector_z) (see vq_sector_from_cell; each is sent as its low 16 bits).
 * `sequence` holds nine sequence numbers, sent row by row and passed through
 * unchanged: what they select is the world's business. Each cell of the
 * answer fires VQ_EVENT_CELL_BEGIN, VQ_EVENT_CELL_OBJECT per object and
 * VQ_EVENT_CELL_END; the end of the answer sets VQ_QUERY_COMPLETE. One query
 * at a time per instance. Asynchronous with VQ_CALLBACK_QUERY (called with 0
 * at the end); otherwise waits for the end of the answer and returns 0.
 *   444, 445, 439 (also: no entered world), RC_NULL_POINTER (403) for a null
 *   `sequence`, RC_QUERY_IN_PROGRESS (464), a send failure; when the world
 *   connection ends before the answer does: the reason it ended with, or
 *   RC_CONNECTION_LOST (471). */
VQ_API int vq_query(int sector_x, int sector_z, int sequence[3][3]);

/* Ordinals 34, 35, 39, 40. Citizen look-ups by name, by number, and the next
 * and previous citizen after VQ_CITIZEN_NUMBER (which every reply updates, so
 * repeated calls walk through the register). The reply stores the citizen's
 * fields in the VQ_CITIZEN_* attributes. Asynchronous with
 * VQ_CALLBACK_CITIZEN_ATTRIBUTES; otherwise the universe's reason.
 *   444, 445, 439, a send failure (RC_STRING_TOO_LONG 450 for a name over
 *   255 characters: nothing is sent), RC_UNABLE_TO_CONNECT (429) when the
 *   universe is given up while waiting, RC_NO_INSTANCE (445) when a handler
 *   destroyed the instance meanwhile */
VQ_API int vq_citizen_attributes_by_name(const char* name);
VQ_API int vq_citizen_attributes_by_number(int citizen);
VQ_API int vq_citizen_next(void);
VQ_API int vq_citizen_previous(void);

/* Ordinals 36, 37, 38. Citizen add (VQ_CITIZEN_NUMBER, fields 0 to 2 and
 * 19), change (the number and every writable VQ_CITIZEN_* field) and delete.
 * The reply stores the citizen's number in VQ_CITIZEN_NUMBER, also when the
 * universe refuses. Asynchronous with VQ_CALLBACK_CITIZEN_RESULT; otherwise
 * the universe's reason. Failures as for the look-ups above. */
VQ_API int vq_citizen_add(void);
VQ_API int vq_citizen_change(void);
VQ_API int vq_citizen_delete(int citizen);

/* Ordinal 42. Asks the universe for its worlds: one VQ_EVENT_WORLD_INFO per
 * world, then VQ_CALLBACK_WORLD_LIST; synchronous without that callback, and
 * then the worlds have been reported when it returns.
 *   444, 445, 439, a send failure, 429, the universe's reason */
VQ_API int vq_world_list(void);

/* Ordinal 44. Sends the writable world settings held in the VQ_WORLD_*
 * attributes back to the world (setting 38 only to worlds of build 19 or
 * later), whatever the world state, also while the world login is still
 * unanswered. Returns the result of the send.
 *   444, 445, 439, RC_NO_STREAM (473) without a world connection, a send
 *   failure (nothing of the message is sent) */
VQ_API int vq_world_attributes_change(void);

/* Ordinal 45. Sends the universe settings VQ_UNIVERSE_FIELD_0 .. 3 as
 * decimal numbers and VQ_UNIVERSE_FIELD_4 as text. Returns the result of the
 * send (444, 445, 439, a send failure, 0). */
VQ_API int vq_universe_attributes_change(void);

/* Ordinal 48. Sends a universe ejection with VQ_EJECTION_PARAMETER_1 and 2.
 * Returns the result of the send (444, 445, 439, a send failure, 0). */
VQ_API int vq_universe_ejection_add(void);

/* Ordinal 49. The sector of a cell: floor((cell + 4) / 8), so sector s
 * holds the cells 8s - 4 to 8s + 3 (a cell is 1000 coordinate units wide).
 * Needs no instance and works before vq_init. */
VQ_API int vq_sector_from_cell(int cell);

/* ========================================================================
 * Utilities
 * ======================================================================== */

/* Ordinal 50. The next number of the library's generator (MT19937, seeded by
 * vq_init), as a signed 32-bit int. Works before vq_init: an unseeded
 * generator gives 0, again and again. */
VQ_API int vq_random(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* VQ_H */
