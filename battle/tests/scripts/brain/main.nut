// A brain that plays back a table of analog values, one row a frame (a row of null sets nothing).
// Indices 16 and -1 name no button and must be ignored.
rows <- [
  [1.0, 0.5, 0.4999, 0.005],
  [1.0, 0.5, 0.0, 0.995],
  [0.0, 0.0, 0.0, 0.01],
  [1.0, 0.0, 0.0, 1.0],
  null,
  [0.995, 0.0, 0.0, 0.0],
];
frame <- 0;
levelSeen <- -1;
idSeen <- -1;

function init() {
  levelSeen = brainGetLevel();
  idSeen = brainGetPlayerId();
}

function work() {
  while (true) {
    local row = frame < rows.len() ? rows[frame] : null;
    if (row != null) {
      foreach (i, v in row) ctrlSetValue(i, v);
    }
    ctrlSetValue(16, 1.0);
    ctrlSetValue(-1, 1.0);
    frame += 1;
    suspend();
  }
}

function report(player) { return bulletGetReport(player); }
function stageBox() { return stageGetCollMove(); }
function damageTarget(player) { return playerGetDamageTarget(player); }
function name(player) { return playerGetName(player); }
