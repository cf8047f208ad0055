/* The floor for the tools server's start and exit: the least a program can do to speak
 * line-delimited JSON-RPC on standard input and output. It answers every request line with a
 * fixed result carrying the request's id, and ends when its input ends. */
#include <stdio.h>
#include <string.h>

int main(void) {
  char line[1 << 16];
  while (fgets(line, sizeof line, stdin)) {
    const char* id = strstr(line, "\"id\":");
    if (!id) continue; /* a notification */
    id += 5;
    while (*id == ' ') ++id;
    size_t n = strcspn(id, ",}");
    printf("{\"id\":%.*s,\"jsonrpc\":\"2.0\",\"result\":{\"tools\":[]}}\n", (int)n, id);
    fflush(stdout);
  }
  return 0;
}
