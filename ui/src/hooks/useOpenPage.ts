// Opens one of the outside pages whose address is a setting (tutorial, download pages).
import { useCallback } from "react";
import { showToast } from "../store";
import { openExternal, pageSetting } from "./useShell";

export const tutorial_setting = "page_tutorial_url";

export function useOpenPage() {
  return useCallback(async (settingKey: string) => {
    const url = await pageSetting(settingKey);
    if (url && /^https?:\/\//i.test(url)) await openExternal(url);
    else showToast("尚未设置该页面的地址");
  }, []);
}
