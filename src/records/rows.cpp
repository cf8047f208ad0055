#include "records/rows.h"

namespace vesko::json {

void Codec<TodoRow>::write(Writer& w, const TodoRow& v) {
  w.begin_object();
  w.key("note_id");
  w.i64(v.note_id);
  w.key("note_title");
  w.string(v.note_title);
  w.key("note_created_ms");
  w.i64(v.note_created_ms);
  // The to-do's own keys at the same level, in TodoItem's order.
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              w.key(f.key);
              Codec<std::decay_t<decltype(v.todo.*(f.member))>>::write(w, v.todo.*(f.member));
            }(),
            ...);
      },
      Fields<TodoItem>::list);
  w.end_object();
}

}  // namespace vesko::json
