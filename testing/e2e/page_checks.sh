# Sourced by the reader's window tests after window_session.sh: the saved
# place of a book by section, the layout of a page in a screenshot, and the
# wheel over the page.

# A value of page_ink.py's JSON output: json_of 'EXPR' JSON (m is the value).
json_of() { python3 -c 'import json, sys; m = json.loads(sys.argv[2]); print(eval(sys.argv[1]))' "$1" "$2"; }
# The section of the saved place of BOOK, counted from 1 (its spine step).
section_of() {
  local place
  place=$(position_of "$1")
  [[ "$place" =~ ^epubcfi\(/6/([0-9]+) ]] && echo $((BASH_REMATCH[1] / 2)) || echo 0
}
# Waits up to 20 s until BOOK's saved place is in section WANT (a number,
# or numbers such as "4|5").
in_section() { [[ "$(section_of "$1")" =~ ^($2)$ ]]; }
wait_for_section() { wait_until 20 in_section "$1" "$2"; }
# How the page of screenshot SHOT is laid out: "scroll" when its text runs
# across the middle of the window (one column), "pages" when the middle is
# the blank gap between two columns of text.
layout_of() {
  local shot="$ARTIFACTS/$SHOT_PREFIX-$1.png" middle left
  dark() { convert "$shot" -crop "$1" +repage -colorspace gray -fx 'p<0.45?1:0' -format '%[fx:round(mean*w*h)]' info:; }
  middle=$(dark 16x560+442+60)
  left=$(dark 300x560+60+60)
  if ((left > 2000 && middle > 100)); then echo scroll
  elif ((left > 2000 && middle == 0)); then echo pages
  else echo "unclear (ink $left left, $middle in the middle)"
  fi
}
# Turns the wheel (BUTTON 5 down, 4 up) COUNT steps over the page, at a
# hand's pace, and waits until the page stands still. The pause between
# steps paces the input as a hand turning the wheel does (steps sent at
# once can reach the page together), and waits for nothing.
wheel() {
  xdotool mousemove 450 360
  for _ in $(seq "$2"); do
    xdotool click "$1"
    sleep 0.08
  done
  wait_until_screen_settles
}
# Turns the wheel (BUTTON) over the page of BOOK until PLACE (a command
# given the book, section_of when left out) says WANT, at most MAX steps;
# false if it never does.
wheel_until() {
  local book="$1" want="$2" button="$3" max="$4" place="${5:-section_of}" i
  xdotool mousemove 450 360
  for ((i = 0; i < max; i += 10)); do
    for _ in $(seq 10); do
      xdotool click "$button"
      sleep 0.08
    done
    wait_until 5 place_says "$place" "$book" "$want" && return 0
  done
  wait_until 5 place_says "$place" "$book" "$want"
}
place_says() { [[ "$("$1" "$2")" == "$3" ]]; }
