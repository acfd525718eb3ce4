import { describe, expect, it } from "vitest";
import { hasScheduleIntent, hasTimeExpression, parseSchedule, readNumber, taskText } from "./scheduleRules";

describe("schedules from chat text", () => {
  it.each([
    ["每天下午3点半提醒我喝水", "30 15 * * *", "每天 15:30", 0.9],
    ["明天 9:30 开会", "30 9 * * *", "每天 09:30", 0.85],
    ["每5分钟检查一次", "*/5 * * * *", "每5分钟", 0.95],
    ["每十五分钟看一眼", "*/15 * * * *", "每15分钟", 0.95],
    ["每半小时喝水", "*/30 * * * *", "每半小时", 0.95],
    ["每2小时同步", "0 */2 * * *", "每2小时", 0.95],
    ["每小时报一次", "0 * * * *", "每小时整点", 0.95],
    ["每周三", "0 9 * * 3", "每周三 09:00", 0.9],
    ["每周五 17点 写周报", "0 17 * * 5", "每周五 17:00", 0.9],
    ["工作日提醒打卡", "0 9 * * 1-5", "工作日 9:00", 0.85],
    ["每月1号 10点 交房租", "0 10 1 * *", "每月1号 10:00", 0.9],
    ["晚上12点睡觉", "0 12 * * *", "每天 12:00", 0.9],
    ["凌晨12点备份", "0 0 * * *", "每天 00:00", 0.9],
    ["每天8点一刻晨会", "15 8 * * *", "每天 08:15", 0.9],
  ])("%s gives %s", (text, cron, rule, confidence) => {
    expect(parseSchedule(text)).toEqual({ cron, humanReadable: rule, confidence });
  });

  it("gives nothing for a text without a time, or an hour beyond the day", () => {
    expect(parseSchedule("帮我写个脚本")).toBeNull();
    expect(parseSchedule("每天下午25点")).toBeNull();
  });

  it("tells an outright request from a time that is only named", () => {
    expect(hasScheduleIntent("每天下午3点半提醒我喝水")).toBe(true);
    expect(hasScheduleIntent("每5分钟检查一次")).toBe(true);
    expect(hasScheduleIntent("明天 9:30 开会")).toBe(false);
    expect(hasTimeExpression("明天 9:30 开会")).toBe(true);
    expect(hasTimeExpression("写一个排序函数")).toBe(false);
  });

  it("keeps the task once the schedule phrases are gone", () => {
    expect(taskText("每天下午3点半提醒我喝水")).toBe("每天提醒我喝水");
    expect(taskText("每5分钟检查一次")).toBe("检查一次");
    expect(taskText("帮我把当前对话做成定时任务，每小时")).toBe("");
  });

  it("reads Chinese numerals", () => {
    expect([readNumber("十"), readNumber("二十"), readNumber("十五"), readNumber("三"), readNumber("x")]).toEqual([10, 20, 15, 3, NaN]);
  });
});
