{{define "title"}}{{T "Dashboard"}}{{end}}
{{define "current-dashboard"}} aria-current="page"{{end}}
{{define "content"}}
<h1>{{T "Dashboard"}}</h1>
<ul class="counts">
  <li><a href="/teachers"><span class="count">{{T "{1,num}" .NumOfTeachers}}</span> {{T "teachers" .NumOfTeachers}}</a></li>
  <li><a href="/subjects"><span class="count">{{T "{1,num}" .NumOfSubjects}}</span> {{T "subjects" .NumOfSubjects}}</a></li>
  <li><a href="/classes"><span class="count">{{T "{1,num}" .NumOfClasses}}</span> {{T "classes" .NumOfClasses}}</a></li>
  <li><a href="/activities"><span class="count">{{T "{1,num}" .NumOfActivities}}</span> {{T "activities" .NumOfActivities}}</a></li>
</ul>
<section aria-labelledby="attention-heading">
  <h2 id="attention-heading">{{T "Needs attention"}}</h2>
  {{with .NeedsAttention}}
  {{if or .Unbalanced .Idle .Broken}}
  {{with .Unbalanced}}
  <h3 id="attention-unbalanced">{{T "Over or under their weekly hours: {1} teachers" (len .)}}</h3>
  <ul class="attention" aria-labelledby="attention-unbalanced">
    {{range .}}
    <li><a href="/teachers/{{.ID}}">{{.Surname}} {{.Name}}</a>: {{template "workload" .}}</li>
    {{end}}
  </ul>
  {{end}}
  {{with .Idle}}
  <h3 id="attention-idle">{{T "Weekly hours and no activity: {1} teachers" (len .)}}</h3>
  <ul class="attention" aria-labelledby="attention-idle">
    {{range .}}
    <li><a href="/teachers/{{.ID}}">{{.Surname}} {{.Name}}</a>: {{T "{1} weekly hours and no activity" .Hours}}</li>
    {{end}}
  </ul>
  {{end}}
  {{with .Broken}}
  <h3 id="attention-broken">{{T "Activities whose teacher, class or subject is gone: {1}" (len .)}}</h3>
  <ul class="attention" aria-labelledby="attention-broken">
    {{range .}}
    <li><a href="/activities/{{.ID}}/update">{{with .Name}}{{.}}{{else}}{{T "An unnamed activity"}}{{end}}</a>:
      {{- if and .TeacherID (not .Teacher.ID)}} {{T "its teacher no longer exists."}}{{end}}
      {{- if not .Class.ID}} {{if .ClassID}}{{T "its class no longer exists."}}{{else}}{{T "its class is missing."}}{{end}}{{end}}
      {{- if not .Subject.ID}} {{if .SubjectID}}{{T "its subject no longer exists."}}{{else}}{{T "its subject is missing."}}{{end}}{{end}}</li>
    {{end}}
  </ul>
  {{end}}
  {{else}}
  <p class="muted">{{T "Nothing needs attention."}}</p>
  {{end}}
  {{end}}
</section>
<section aria-labelledby="issues-heading">
  <div class="section-head">
    <h2 id="issues-heading">{{T "Issues"}}</h2>
    <a class="button" href="/?reload_issues=true" data-confirm="{{T "Recompute every teacher's hours from its activities and clear every issue?"}}">{{T "Recompute hours and clear issues"}}</a>
  </div>
  {{if .Issues}}
  <table>
    <thead><tr><th scope="col">{{T "Teacher"}}</th><th scope="col">{{T "Type"}}</th><th scope="col">{{T "Description"}}</th><th scope="col">{{T "Reported"}}</th></tr></thead>
    <tbody>
    {{range .Issues}}
      <tr>
        <td>{{if .Teacher.ID}}<a href="/teachers/{{.Teacher.ID}}">{{.Teacher.Name}} {{.Teacher.Surname}}</a>{{end}}</td>
        <td>{{.Type}}</td>
        <td>{{.Description}}</td>
        <td>{{if .Reported}}{{T "yes"}}{{else}}{{T "no"}}{{end}}</td>
      </tr>
    {{end}}
    </tbody>
  </table>
  {{else}}
  <p class="muted">{{T "No issues recorded."}}</p>
  {{end}}
</section>
{{end}}
