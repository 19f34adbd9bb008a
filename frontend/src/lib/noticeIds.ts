/**
 * Ids for notices: the creation time in milliseconds, moved up past any id still
 * in use so that two notices made in the same millisecond stay apart.
 */
export function nextNoticeId(now: number, inUse: readonly number[]): number {
  let id = now;
  const taken = new Set(inUse);
  while (taken.has(id)) id += 1;
  return id;
}
