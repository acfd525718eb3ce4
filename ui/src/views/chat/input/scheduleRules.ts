// Schedules from chat text: the time rules that turn a message into a five-field cron expression,
// whether the text asks for a job outright or only names a time, and the task left once the
// schedule phrases are removed.
export type ScheduleParse = { cron: string; humanReadable: string; confidence: number };

const cn_digits: Record<string, number> = { 零: 0, 一: 1, 二: 2, 两: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9, 十: 10 };

// Digits, or Chinese numerals: "十五" 15, "二十" 20, "十" 10, "三" 3. NaN when unreadable.
export function readNumber(text: string): number {
  if (/^\d+$/.test(text)) return Number(text);
  const ten = text.indexOf("十");
  if (ten >= 0) {
    const before = text.slice(0, ten);
    const after = text.slice(ten + 1);
    const high = before === "" ? 1 : cn_digits[before];
    const low = after === "" ? 0 : cn_digits[after];
    return high === undefined || low === undefined || before.length > 1 || after.length > 1 ? NaN : high * 10 + low;
  }
  return text.length === 1 && text in cn_digits ? cn_digits[text] : NaN;
}

const two = (n: number) => String(n).padStart(2, "0");
const daily = (hour: number, minute: number, confidence: number): ScheduleParse => ({
  cron: `${minute} ${hour} * * *`,
  humanReadable: `每天 ${two(hour)}:${two(minute)}`,
  confidence,
});

const number_pattern = "(\\d+|[零一二两三四五六七八九十]+)";
const afternoon = ["下午", "晚上", "傍晚", "夜里"];
const morning = ["凌晨", "上午", "早上", "早晨"];
const week_days: Record<string, number> = { 一: 1, 二: 2, 三: 3, 四: 4, 五: 5, 六: 6, 日: 0, 天: 0 };

// An hour with optional ":"/"点" minutes after `prefix`: [hour, minute] or null.
function hourAfter(text: string, prefix: string): [number, number] | null {
  const match = new RegExp(`${prefix}[^\\d]*?(\\d{1,2})(?:[:：点](\\d{1,2}|半)?)?`).exec(text);
  if (!match) return null;
  const minute = match[2] === "半" ? 30 : match[2] ? Number(match[2]) : 0;
  return [Number(match[1]), minute];
}

export function parseSchedule(input: string): ScheduleParse | null {
  const text = input.trim();

  const clock = /(?<![A-Za-z0-9_])(\d{1,2}):?(\d{2})(?![A-Za-z0-9_])/.exec(text);
  if (clock && !/每天|每日|天天|每周|每星期/.test(text)) {
    const hour = Number(clock[1]);
    const minute = Number(clock[2]);
    if (hour <= 23 && minute <= 59) return daily(hour, minute, 0.85);
  }

  const minutes = new RegExp(`每${number_pattern}分钟`).exec(text);
  if (minutes) {
    const read = readNumber(minutes[1]);
    const n = Number.isNaN(read) ? 1 : read;
    if (n >= 1 && n <= 59) return { cron: `*/${n} * * * *`, humanReadable: `每${n}分钟`, confidence: 0.95 };
  }
  if (/每半小时|每30分钟/.test(text)) return { cron: "*/30 * * * *", humanReadable: "每半小时", confidence: 0.95 };
  const hours = new RegExp(`每${number_pattern}小时`).exec(text);
  if (hours) {
    const n = readNumber(hours[1]);
    if (n >= 1 && n <= 23) return { cron: `0 */${n} * * *`, humanReadable: `每${n}小时`, confidence: 0.95 };
  }
  if (text.includes("每小时")) return { cron: "0 * * * *", humanReadable: "每小时整点", confidence: 0.95 };

  if (/每天|每日|天天|早上|上午|中午|下午|晚上|傍晚|夜里|凌晨/.test(text)) {
    const time =
      /(?:每天|每日|天天)?(早上|上午|早晨|凌晨|中午|下午|晚上|傍晚|夜里)?(\d{1,2})(?:[:：点](\d{1,2}|半|[一二三四五六七八九](?!刻))?分?)?(半点|一刻|三刻)?/.exec(
        text,
      );
    if (time) {
      const period = time[1] ?? "";
      let hour = Number(time[2]);
      const given = time[3];
      const quarter = time[4];
      let minute = 0;
      if (quarter === "半点" || given === "半") minute = 30;
      else if (quarter === "一刻") minute = 15;
      else if (quarter === "三刻") minute = 45;
      else if (given) minute = /^\d+$/.test(given) ? Number(given) : readNumber(given);
      if (afternoon.includes(period) && hour < 12) hour += 12;
      if (morning.includes(period) && hour === 12) hour = 0;
      if (hour > 23) return null;
      return daily(hour, minute, 0.9);
    }
  }

  const week = /周([一二三四五六日天])/.exec(text);
  if (week) {
    const day = week_days[week[1]];
    const [hour, minute] = hourAfter(text.slice(week.index), "周[一二三四五六日天]") ?? [9, 0];
    return { cron: `${minute} ${hour} * * ${day}`, humanReadable: `每周${week[1]} ${two(hour)}:${two(minute)}`, confidence: 0.9 };
  }
  if (text.includes("工作日")) {
    const time = hourAfter(text, "工作日");
    if (time) return { cron: `${time[1]} ${time[0]} * * 1-5`, humanReadable: `工作日 ${two(time[0])}:${two(time[1])}`, confidence: 0.9 };
    return { cron: "0 9 * * 1-5", humanReadable: "工作日 9:00", confidence: 0.85 };
  }
  if (text.includes("周末")) {
    const time = hourAfter(text, "周末");
    if (time) return { cron: `${time[1]} ${time[0]} * * 6,0`, humanReadable: `周末 ${two(time[0])}:${two(time[1])}`, confidence: 0.9 };
  }
  const monthly = /每月(\d{1,2})号/.exec(text);
  if (monthly) {
    const day = Number(monthly[1]);
    if (day >= 1 && day <= 31) {
      const [hour, minute] = hourAfter(text.slice(monthly.index + monthly[0].length), "") ?? [9, 0];
      return { cron: `${minute} ${hour} ${day} * *`, humanReadable: `每月${day}号 ${two(hour)}:${two(minute)}`, confidence: 0.9 };
    }
  }
  return null;
}

const intent_words = ["把当前", "把这段", "把刚才", "每次", "定时跑", "定时任务", "建个定时", "建一个定时", "做个定时", "加个定时", "定时发送", "定时执行", "定时提醒", "每小时"];

export function hasScheduleIntent(text: string): boolean {
  return intent_words.some((word) => text.includes(word)) || /每天.*点|每周.*点|每\d+分钟|每\d+小时|每隔.*分钟/.test(text);
}

export function hasTimeExpression(text: string): boolean {
  return /每天|每日|天天|每周|每月|每个?(?:工作日|周末|周[一二三四五六日天]|星期[一二三四五六日天])|早上|上午|中午|下午|晚上|凌晨|夜里|傍晚|每小时|每\d+(?:分钟|小时)|每隔\d+(?:分钟|小时)|(?:^|\s)\d{1,2}|提醒我|到点了|到时间了|叫我|提醒一下/.test(
    text,
  );
}

const punct = "[，,。.!?？]?";
const time_form = "\\s*\\d{1,2}(?:[:：]\\d{1,2})?(?:点半|点|分)?";
const removals: RegExp[] = [
  new RegExp(`(?:请帮我|帮我|麻烦|请)?把当前(?:这段|刚才)?(?:对话|内容)?做成?定时任务${punct}`, "g"),
  new RegExp(`做成?定时任务${punct}`, "g"),
  ...["建个定时任务", "建一个定时任务", "做个定时任务", "加个定时任务", "定时跑这个", "定时任务"].map((words) => new RegExp(`${words}${punct}`, "g")),
  /每\d+(?:分钟|小时)/g,
  /每小时/g,
  /每半小时/g,
  new RegExp(`(?:每天|每日|天天)${time_form}`, "g"),
  new RegExp(`(?:早上|上午|中午|下午|晚上|凌晨|夜里)${time_form}`, "g"),
  new RegExp(`(?:每周[一二三四五六日天]|工作日|周末)(?:${time_form})?`, "g"),
  /每月\d{1,2}号(?:\d{1,2}(?:点|分))?/g,
  /每隔.*?分钟/g,
];

export function taskText(text: string): string {
  let task = text;
  for (const pattern of removals) task = task.replace(pattern, "");
  return task
    .replace(/^\s*[，,。.!?？]\s*/, "")
    .replace(/\s*[，,。.!?？]\s*$/, "")
    .trim();
}

export function jobName(rule: string, task: string): string {
  return `${rule} · ${task.length > 20 ? `${task.slice(0, 20)}...` : task}`;
}

export function confirmationText(rule: string, cron: string, task: string): string {
  return `检测到时间表达「${rule}」，是否建立定时任务？\n\n任务：${task}\n规则：${rule}（${cron}）\n\n点击「确定」建任务并发送，点击「取消」只发送消息。`;
}

export function createdText(rule: string, cron: string, name: string, task: string): string {
  return `✉️ 定时任务已建立\n\n• 规则：${rule}\n• 表达式：${cron}\n• 名称：${name}\n• 内容：${task}\n\n到时间后我会自动把内容发到当前会话并触发回复。`;
}
