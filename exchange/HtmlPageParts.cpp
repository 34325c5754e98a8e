/*
 * Builds the fixed pieces every archive page is made of: the stylesheet text, the inline script,
 * the head with its Content-Security-Policy, and the line naming the export. A page is
 * HtmlPageHead, then its body, then HtmlPageScript when its head options asked for the script. The
 * policy admits the inline script only by a hash taken from kHtmlArchiveScript itself, so the
 * script text and the emitted element must stay byte for byte the same. Time and zone texts come
 * from the Windows clock and time zone settings at the moment of writing.
 */
#include "exchange/HtmlPageParts.h"

#include <windows.h>

#include <cstdio>

#include "base/Convert.h"
#include "exchange/HtmlText.h"

#ifndef TOVEL_VERSION
// Must stay a string literal: HtmlExportLine joins it to neighbouring literals at compile time.
#define TOVEL_VERSION "0"
#endif

namespace tovel {

// Colours are variables so that the dark theme only changes them; the
// user's own messages sit on the right in their own colour.
const char kHtmlArchiveStyleSheet[] =
    R"CSS(:root{--fg:#222;--bg:#f6f7f9;--card:#fff;--line:#e1e4ea;--muted:#555;--soft:#777;
--link:#0654b8;--head:#356;--me:#e6f1ff;--meline:#b9d3f5;--th:#eef1f5;--hit:#fff3b0;color-scheme:light dark}
@media (prefers-color-scheme:dark){:root{--fg:#e4e6ea;--bg:#16181c;--card:#22252b;--line:#3a3f48;--muted:#a8adb6;
--soft:#9096a0;--link:#8ab8ff;--head:#9fc1e6;--me:#1e3350;--meline:#2f4f7a;--th:#2a2e35;--hit:#5a4b00}}
html{font:15px/1.5 "Microsoft YaHei","WenQuanYi Micro Hei","Noto Sans CJK SC",sans-serif;color:var(--fg);
background:var(--bg)}
body{max-width:960px;margin:0 auto;padding:12px 16px}
h1{font-size:1.4em;margin:.4em 0}
h2.day{font-size:.95em;color:var(--muted);border-bottom:1px solid var(--line);margin:1.2em 0 .4em;padding-bottom:2px}
h2.day a,a.ln{color:inherit;text-decoration:none}
[hidden]{display:none!important}
.meta{color:var(--muted);margin:0 0 .6em}
.export{font-size:.85em;color:var(--soft)}
nav.pager{margin:.6em 0;display:flex;gap:1em;flex-wrap:wrap}
a{color:var(--link)}
article.m{background:var(--card);border:1px solid var(--line);border-radius:6px;padding:6px 10px;margin:6px 12% 6px 0;
break-inside:avoid}
article.m.me{background:var(--me);border-color:var(--meline);margin:6px 0 6px 12%}
article.m:target{outline:2px solid var(--link)}
article.m header{color:var(--head);font-size:.9em}
article.m .who{font-weight:bold}
article.m .code{color:var(--soft)}
article.m time{margin-left:.8em;color:var(--soft)}
.b{white-space:pre-wrap;overflow-wrap:anywhere;word-break:break-word;unicode-bidi:plaintext}
.err{border-color:#e0a0a0}
.note{color:#c44}
img.pic{max-width:100%;max-height:480px;display:block;margin:4px 0}
img.emot{width:24px;height:24px;vertical-align:middle}
a.file::before{content:"\1F4CE  "}
table{border-collapse:collapse;width:100%;background:var(--card)}
th,td{border:1px solid var(--line);padding:4px 8px;text-align:left;vertical-align:top;overflow-wrap:anywhere}
th{background:var(--th)}
td.n{text-align:right;white-space:nowrap}
input,button{font:inherit;color:inherit;background:var(--card);border:1px solid var(--line);border-radius:4px;
padding:4px 8px}
input#q,input#s{width:100%;max-width:420px;margin:0 0 8px}
form#search,form#datejump{margin:.6em 0}
#results{padding-left:1.2em}
#results li{margin:.5em 0}
#results .snip{white-space:pre-wrap;overflow-wrap:anywhere;unicode-bidi:plaintext;color:var(--muted)}
#results mark{background:var(--hit);color:inherit}
ul.days{columns:11em;padding-left:1.2em}
details.days{margin:.4em 0;color:var(--muted)}
details.days a{margin-right:.6em;white-space:nowrap}
@media print{html{background:#fff;color:#000;font-size:11pt}body{max-width:none;padding:0}
nav.pager,input#q,form{display:none}article.m,article.m.me{border:0;border-bottom:1px solid #ccc;border-radius:0;
padding:2px 0;margin:0;background:#fff}a{color:inherit}
a.file::after{content:" (" attr(href) ")";font-size:.8em;color:#555}img.pic{max-height:300px}}
)CSS";

// Everything any page runs, inline, allowed by its hash. The index: the conversation filter (also from
// "?q=") and the search through every message (also from "?s="): the index
// of the archive lies in search/*.js, each file a call of tovelSearch.add
// with plain data; texts are only ever put into the page as text. A message
// indexed twice (an update that wrote it again after an export that could
// not finish its conversation) is found once. The page
// list: the jump to a date (also from "?d=").
const char kHtmlArchiveScript[] = R"JS((function(){'use strict';
var d=document;
function el(id){return d.getElementById(id);}
function param(name){var m=new RegExp('[?&]'+name+'=([^&#]*)').exec(location.search);
if(!m)return '';try{return decodeURIComponent(m[1].replace(/\+/g,' '));}catch(e){return '';}}
function make(tag,cls,text){var e=d.createElement(tag);if(cls)e.className=cls;if(text!=null)e.textContent=text;return e;}

var q=el('q');
if(q){var rows=d.querySelectorAll('#list tbody tr');
var filter=function(){var t=q.value.toLowerCase();
for(var i=0;i<rows.length;i++){rows[i].hidden=t!==''&&rows[i].textContent.toLowerCase().indexOf(t)<0;}};
q.hidden=false;q.addEventListener('input',filter);q.value=param('q');filter();}

var form=el('search');
if(form){
var box=el('s'),out=el('results'),status=el('status'),MAX=500;
var S=window.tovelSearch={convs:[],byKey:{},data:[],failed:[]};
S.conversations=function(list,files,unindexed){S.convs=list;S.files=files||[];S.unindexed=unindexed|0;
for(var i=0;i<list.length;i++)S.byKey['k'+list[i][0]]=list[i];};
S.add=function(key,rows){S.data.push([key,rows]);};
var state=0,waiting=null;
var load=function(src,done){var s=d.createElement('script');s.src=src;
s.onload=function(){s.remove();done(true);};s.onerror=function(){s.remove();done(false);};d.head.appendChild(s);};
var safeLink=function(p){return typeof p==='string'&&/^[0-7]\/[A-Za-z0-9._~%-]+-$/.test(p);};
var loadAll=function(then){
if(state===2){then();return;}waiting=then;if(state===1)return;state=1;
status.textContent='正在载入索引……';
load('search/index.js',function(ok){
if(!ok){S.failed.push('search/index.js');}
var files=S.files||[];
var n=0;var step=function(){
if(n>=files.length){state=2;waiting();return;}
var f=files[n++];status.textContent='正在载入索引 '+n+'/'+files.length+' ……';
if(!/^search\/[A-Za-z0-9._-]+\.js$/.test(f)){S.failed.push(String(f));step();return;}
load(f,function(ok){if(!ok)S.failed.push(f);step();});};
step();});};
var snippet=function(text,at,len){var a=Math.max(0,at-40),b=Math.min(text.length,at+len+80);
var e=make('div','snip');e.dir='auto';e.appendChild(d.createTextNode((a>0?'…':'')+text.slice(a,at)));
e.appendChild(make('mark','',text.slice(at,at+len)));e.appendChild(d.createTextNode(text.slice(at+len,b)+(b<text.length?'…':'')));
return e;};
var run=function(){
var t=box.value.trim();while(out.firstChild)out.removeChild(out.firstChild);
if(!t){status.textContent='';return;}
loadAll(function(){
var lt=t.toLowerCase(),found=0,shown=0,seen={};
for(var i=0;i<S.data.length;i++){var c=S.byKey['k'+S.data[i][0]];if(!c||!safeLink(c[1]))continue;var rows=S.data[i][1];
for(var j=0;j<rows.length;j++){var r=rows[j],text=String(r[4]),who=String(r[3]);
var at=text.toLowerCase().indexOf(lt);if(at<0&&who.toLowerCase().indexOf(lt)<0)continue;
var id=S.data[i][0]+'\n'+(r[1]|0)+'\n'+who+'\n'+text;if(seen[id])continue;seen[id]=1;
found++;if(shown>=MAX)continue;shown++;
var li=make('li','hit');var a=make('a','',String(c[2]));a.dir='auto';
a.href=c[1]+(r[0]|0)+'.html#m'+(r[1]|0);li.appendChild(a);
li.appendChild(d.createTextNode(' · '+String(c[3])+' · '+String(r[2])+' · '));li.appendChild(make('span','who',who));
li.appendChild(at>=0?snippet(text,at,t.length):make('div','snip',text.slice(0,120)));out.appendChild(li);}}
var msg='找到 '+found+' 条消息';if(found>shown)msg+='，只列出前 '+shown+' 条';
if(S.failed.length)msg+='。有 '+S.failed.length+' 个索引文件无法载入，结果不完整：'+S.failed.slice(0,3).join('、');
if(S.unindexed>0)msg+='。较早的导出有 '+S.unindexed+' 条消息不在索引中，结果不完整';
status.textContent=msg;});};
form.hidden=false;form.addEventListener('submit',function(e){e.preventDefault();run();});
box.value=param('s');if(box.value)run();}

var jump=el('datejump');
if(jump){var day=el('date');
var go=function(){var v=day.value,links=d.querySelectorAll('a[data-day]'),best=null;
for(var i=0;i<links.length;i++){if(links[i].getAttribute('data-day')>=v){best=links[i];break;}}
if(!best&&links.length)best=links[links.length-1];if(best)location.href=best.href;};
jump.hidden=false;jump.addEventListener('submit',function(e){e.preventDefault();go();});
var p=param('d');if(/^\d{4}-\d\d-\d\d$/.test(p)){day.value=p;go();}}
})();
)JS";

namespace {

// The policy's source for the script: its hash, and what it loads itself.
// Without a hash nothing runs (the search and the filter stay hidden).
const std::string& ScriptSources() {
    // Computed once, on first use, from the exact bytes of kHtmlArchiveScript. Any edit to the
    // script therefore changes its hash with it, and nothing else needs to follow.
    static const std::string sources = [] {
        const std::string hash = CspHashSource(kHtmlArchiveScript);
        return hash.empty() ? std::string("'none'") : "'" + hash + "' 'strict-dynamic'";
    }();
    return sources;
}

}  // namespace

// Nothing may be added between the tags, or the content no longer matches the hash in the policy
// and the browser refuses it.
std::string HtmlPageScript() { return std::string("<script>") + kHtmlArchiveScript + "</script>\n"; }

std::string HtmlPageHead(const HtmlPageHeadOptions& options) {
    // Any positive value gives a single "../", so a page deeper than one folder would not find
    // style.css.
    const std::string up = options.up > 0 ? "../" : "";
    std::string head =
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'self'; img-src 'self'";
    // Link mode adds file: so pictures named by absolute local paths outside the export folder
    // still load.
    if (options.localFiles) head += " file:";
    head += "; script-src " + (options.script ? ScriptSources() : std::string("'none'"));
    // form-action 'none' does not break the search and date forms: the script handles their submit
    // and calls preventDefault, so they never navigate.
    head +=
        "; base-uri 'none'; form-action 'none'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"color-scheme\" content=\"light dark\">\n"
        "<meta name=\"referrer\" content=\"no-referrer\">\n<title>";
    // The title is escaped as text, so markup in a conversation name cannot enter the head.
    AppendHtmlText(head, options.title);
    head += "</title>\n<link rel=\"stylesheet\" href=\"" + up + "style.css\">\n";
    head += "</head>\n<body>\n";
    return head;
}

std::string HtmlLocalNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char text[32];
    // The longest output is 16 characters, so 32 bytes leave room. For example: "2023-11-07
    // 18:05".
    snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
    return text;
}

std::string HtmlTimeZoneText() {
    TIME_ZONE_INFORMATION zone{};
    const DWORD which = GetTimeZoneInformation(&zone);
    LONG bias = zone.Bias;  // minutes to add to local time to get UTC
    // With no daylight saving rules in the zone, neither extra bias is added.
    if (which == TIME_ZONE_ID_DAYLIGHT)
        bias += zone.DaylightBias;
    else if (which == TIME_ZONE_ID_STANDARD)
        bias += zone.StandardBias;
    // Positive means east of UTC. A standard bias of 300 with no extra gives -300, printed
    // "UTC-05:00". A bias of -330 gives "UTC+05:30".
    const LONG east = -bias;
    char text[32];
    // The sign is printed separately from the magnitude. Otherwise an offset of -30 minutes would
    // print as "+00:30", because the hours part would be 0.
    snprintf(text, sizeof(text), "UTC%c%02ld:%02ld", east < 0 ? '-' : '+', (east < 0 ? -east : east) / 60,
             (east < 0 ? -east : east) % 60);
    std::string out = text;
    const wchar_t* name = which == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightName : zone.StandardName;
    // wcsnlen is bounded by 32, the size of the name arrays in TIME_ZONE_INFORMATION, so an
    // unterminated name is not read past. An empty name leaves only the offset.
    if (name[0]) out += " " + ToUtf8(std::wstring(name, wcsnlen(name, 32)));
    return out;
}

std::string HtmlExportLine(const std::string& account, bool pageUpdate) {
    // The two classes tell an update's line apart from the export's line on the same page.
    std::string line = pageUpdate ? "<p class=\"meta updated\">本页更新于 " : "<p class=\"meta export\">导出于 ";
    // Generated texts go through the same escaping as the account.
    AppendHtmlText(line, HtmlLocalNow());
    line += "（时间均为 ";
    AppendHtmlText(line, HtmlTimeZoneText());
    line += "）";
    // With no account, the account part is left out.
    if (!account.empty()) {
        line += " · 帐号 <span dir=\"auto\">";
        AppendHtmlText(line, account);
        line += "</span>";
    }
    line += " · Tovel " TOVEL_VERSION "</p>\n";
    return line;
}

}  // namespace tovel
