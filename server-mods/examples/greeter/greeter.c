// The greeter: an example server mod in plain C, without a C library.
//
// - Greets every player who joins with a chat line to him alone.
// - Counts the players who ever joined in its storage (key "joined"), so the count survives a
//   restart of the server.
// - Spawns a car beside a player who types "!car" in the chat ("!car MODEL" names the model).
//
// A server mod is a WebAssembly component of the world `server-mod` in server-mods/wit/host.wit.
// Built as a core module by clang (see build.sh); the component is made around it from the WIT
// file. The functions below are the canonical ABI's flat forms of the WIT functions: a string is
// (pointer, length), an option a flag then its value, and a result the host writes to memory
// (the last argument) when it is larger than one word.

typedef unsigned int u32;
typedef unsigned char u8;

#define HOST(name) __attribute__((import_module("brenvik:server/host@0.1.0"), import_name(name))) extern
#define EXPORT(name) __attribute__((export_name(name)))

// log: func(text: string)
HOST("log") void host_log(const char* text, u32 len);
// chat: func(to: option<u32>, text: string)
HOST("chat") void host_chat(u32 has_to, u32 to, const char* text, u32 len);
// players: func() -> list<player-info>; written to `out` as (pointer, count)
HOST("players") void host_players(u32* out);
// spawn-vehicle: func(handle, model, position, yaw, destination: option<vec3>, keep) -> result<_, string>
HOST("spawn-vehicle") void host_spawn_vehicle(u32 handle, const char* model, u32 model_len, float x, float y, float z,
                                              float yaw, u32 has_destination, float dx, float dy, float dz, u32 keep,
                                              u32* result);
// storage-get: func(key: string) -> option<string>; written to `out` as (flag, pointer, length)
HOST("storage-get") void host_storage_get(const char* key, u32 len, u32* out);
// storage-set: func(key: string, value: option<string>)
HOST("storage-set") void host_storage_set(const char* key, u32 key_len, u32 has_value, const char* value, u32 len);

// The memory the host writes its answers (lists, strings) into: a bump allocator over a static
// heap, reset at the start of every export call.
static u8 heap[1 << 16] __attribute__((aligned(16)));
static u32 heap_top;

EXPORT("cabi_realloc") void* cabi_realloc(void* old, u32 old_size, u32 align, u32 size) {
  (void)old;
  (void)old_size;
  heap_top = (heap_top + align - 1) & ~(align - 1);
  if (heap_top + size > sizeof heap) __builtin_trap();
  void* p = heap + heap_top;
  heap_top += size;
  return p;
}

static u32 length(const char* s) {
  u32 n = 0;
  while (s[n]) ++n;
  return n;
}

// A line being written: text appended piece by piece.
static char line[256];
static u32 line_len;

static void put(const char* text, u32 len) {
  for (u32 i = 0; i < len && line_len < sizeof line; ++i) line[line_len++] = text[i];
}

static void put_number(u32 v) {
  char digits[10];
  u32 n = 0;
  do digits[n++] = (char)('0' + v % 10);
  while ((v /= 10) != 0);
  while (n > 0) put(&digits[--n], 1);
}

// The number kept under "joined", 0 before the first.
static u32 joined_count(void) {
  u32 answer[3];
  host_storage_get("joined", 6, answer);
  if ((answer[0] & 0xff) == 0) return 0;
  const char* text = (const char*)answer[1];
  u32 v = 0;
  for (u32 i = 0; i < answer[2] && text[i] >= '0' && text[i] <= '9'; ++i) v = v * 10 + (u32)(text[i] - '0');
  return v;
}

EXPORT("player-joined") void player_joined(u32 player, const char* name, u32 name_len) {
  heap_top = 0;
  const u32 count = joined_count() + 1;
  line_len = 0;
  put_number(count);
  host_storage_set("joined", 6, 1, line, line_len);

  line_len = 0;
  put("Welcome, ", 9);
  put(name, name_len);
  put("! You are player number ", 24);
  put_number(count);
  put(" on this server.", 16);
  host_chat(1, player, line, line_len);
}

// A player-info record as the host writes it: id, name (pointer, length), position, driving,
// health; 32 bytes.
struct PlayerInfo {
  u32 id;
  const char* name;
  u32 name_len;
  float x, y, z;
  u8 driving;
  float health;
};

static u32 next_car = 1;

static int starts_with(const char* text, u32 len, const char* word) {
  const u32 n = length(word);
  if (len < n) return 0;
  for (u32 i = 0; i < n; ++i)
    if (text[i] != word[i]) return 0;
  return len == n || text[n] == ' ';
}

EXPORT("chat") void chat(u32 player, const char* text, u32 len) {
  heap_top = 0;
  if (!starts_with(text, len, "!car")) return;
  const char* model = "saloon01";
  u32 model_len = 8;
  if (len > 5) {
    model = text + 5;
    model_len = len - 5;
  }
  u32 list[2];
  host_players(list);
  const struct PlayerInfo* players = (const struct PlayerInfo*)list[0];
  for (u32 i = 0; i < list[1]; ++i) {
    if (players[i].id != player) continue;
    u32 result[3];
    // Five metres to the side of the player, facing as the map's north.
    host_spawn_vehicle(next_car++, model, model_len, players[i].x + 5.0f, players[i].y, players[i].z, 0.0f, 0, 0, 0, 0,
                       0, result);
    line_len = 0;
    if ((result[0] & 0xff) == 0) {
      put("Here is your car.", 17);
    } else {
      put("No car: ", 8);
      put((const char*)result[1], result[2]);
    }
    host_chat(1, player, line, line_len);
    return;
  }
}

EXPORT("start") void start(void) { host_log("greeter ready", 13); }
EXPORT("tick") void tick(float dt) { (void)dt; }
EXPORT("interact") void interact(u32 player, u32 handle, const char* action, u32 len) {
  (void)player, (void)handle, (void)action, (void)len;
}
EXPORT("message") void message(u32 player, const char* channel, u32 channel_len, const char* data, u32 data_len) {
  (void)player, (void)channel, (void)channel_len, (void)data, (void)data_len;
}
EXPORT("player-left") void player_left(u32 player) { (void)player; }
EXPORT("player-died") void player_died(u32 player, u32 has_by, u32 by) { (void)player, (void)has_by, (void)by; }
